// The output primitives: the only way text reaches the session window. Text
// goes into the output line of the scrollback, is drawn as it comes while the
// live view is shown, and finished lines are committed lazily, going to the
// log while logging is on.
#pragma once
#include <cstddef>
#include <cstdint>

#include "format/char_sink.h"
#include "screen/log_file.h"
#include "screen/screen.h"
#include "screen/scrollback.h"

namespace molt {

class SessionOutput : public CharSink {
public:
    SessionOutput(Screen& screen, Scrollback& scrollback, LogFile& log)
        : screen_(screen), scrollback_(scrollback), log_(log) {}

    void putChar(uint8_t c);
    void emitChar(uint8_t c) override;  // CR ends the line
    void emitChars(const uint8_t* text, size_t count) override;
    void endLine();
    void commitLine();
    void pageBack();
    void pageForward();
    void goLive();

    Scrollback& scrollback() { return scrollback_; }

private:
    Screen& screen_;
    Scrollback& scrollback_;
    LogFile& log_;
};

}  // namespace molt
