// The monitor lines of the station page: each record of the station's
// monitor ring decoded by the terminal's own monitor (every frame, every
// port, supervisory frames included) into its lines, and written as one
// server-sent event whose data is a JSON object {"lines":[...]}, each byte
// of the lines as its code page 437 glyph and escaped for JSON.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/format/char_sink.h"
#include "common/monitor/monitor.h"
#include "common/monitor/monitor_settings.h"
#include "common/platform/tick_counter.h"
#include "switch/fronts/status/text_buffer.h"

namespace kvx::web {

class MonitorLines : private molt::CharSink {
public:
    static constexpr size_t kMaxBytes = 4096;  // of one frame's lines, as the monitor writes them

    explicit MonitorLines(molt::TickCounter& ticks);

    // The event for one fetched record into `out` (appended); false, with
    // nothing written, when the monitor shows nothing of it.
    bool event(const uint8_t* record, status::TextBuffer& out);

private:
    void emitChar(uint8_t c) override;
    void emitChars(const uint8_t* text, size_t count) override;

    molt::MonitorSettings settings_;
    molt::Monitor monitor_;
    status::GlyphTable glyphs_;
    uint8_t bytes_[kMaxBytes] = {};
    size_t length_ = 0;
};

}  // namespace kvx::web
