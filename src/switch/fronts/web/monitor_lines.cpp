// Decoding a record into the page's event.
#include "switch/fronts/web/monitor_lines.h"

#include <algorithm>
#include <cstring>

namespace kvx::web {
namespace {

molt::MonitorSettings everything() {
    molt::MonitorSettings s;
    s.monitorOn = 1;
    s.monitorCommands = 1;
    s.monitorPortMask = 0xFFFF;
    s.showInfoFrames = 1;
    s.infoOnNewLine = 1;
    return s;
}

}  // namespace

MonitorLines::MonitorLines(molt::TickCounter& ticks) : settings_(everything()), monitor_(*this, ticks, settings_) {}

void MonitorLines::emitChar(uint8_t c) {
    if (length_ < sizeof bytes_) bytes_[length_++] = c;
}

void MonitorLines::emitChars(const uint8_t* text, size_t count) {
    const size_t take = std::min(count, sizeof bytes_ - length_);
    std::memcpy(bytes_ + length_, text, take);
    length_ += take;
}

bool MonitorLines::event(const uint8_t* record, status::TextBuffer& out) {
    length_ = 0;
    monitor_.monitorStep(record);
    if (length_ == 0) return false;
    out.raw("data: {\"lines\":[");
    // A CR ends each line; the last one ends the frame.
    size_t start = 0;
    bool first = true;
    for (size_t i = 0; i <= length_; ++i) {
        if (i < length_ && bytes_[i] != '\r') continue;
        if (i == length_ && start == length_) break;
        if (!first) out.raw(",");
        out.jsonCells(bytes_ + start, i - start, glyphs_);
        first = false;
        start = i + 1;
    }
    out.raw("]}\n\n");
    return true;
}

}  // namespace kvx::web
