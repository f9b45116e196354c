// The AX.25 frame line: time, direction, route, port and control field of an
// accepted monitor record, then its FRMR bytes, its text or its NET/ROM
// decoding, always ending with a CR.
#pragma once
#include <cstdint>

#include "common/format/char_sink.h"
#include "common/format/line_buffer.h"
#include "common/monitor/monitor_settings.h"
#include "common/platform/tick_counter.h"

namespace molt {

// `work` is the 340-byte work copy, `digipeaters` the count the address-end
// search found (0 to 7). The whole line reaches the sink in one emitChars.
void printFrameLine(CharSink& out, TickCounter& ticks, const MonitorSettings& settings, const uint8_t* work,
                    uint8_t digipeaters);

// Writes ":" and `count` bytes of text from `position` in the work copy, at
// most 256 and never past the copy's end, then ends the frame with a CR
// unless the last byte examined was one.
void printInfoText(LineBuffer& out, const MonitorSettings& settings, const uint8_t* work, uint16_t position,
                   uint16_t count);

}  // namespace molt
