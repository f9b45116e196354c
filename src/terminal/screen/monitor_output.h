// Where the monitor's lines go: into the pane's history (drawn there in a
// tall window), into the session window's history that monitor lines share
// (drawn there in a window without the pane), and each to the log as it is
// finished, after any connection line finished before it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/format/char_sink.h"
#include "terminal/screen/log_file.h"
#include "terminal/screen/monitor_pane.h"
#include "terminal/screen/output_lane.h"
#include "terminal/screen/session_output.h"

namespace molt {

class MonitorOutput : public CharSink {
public:
    MonitorOutput(SessionOutput& session, MonitorPane& pane, const ScreenImage& image, LogFile& log)
        : session_(session), pane_(pane.ring(), pane, image, &log) {}

    void emitChar(uint8_t c) override { emitChars(&c, 1); }
    void emitChars(const uint8_t* text, size_t count) override;

private:
    SessionOutput& session_;
    OutputLane pane_;
};

}  // namespace molt
