// NET/ROM inside I and UI frames of PID 0xCF: NODES routing broadcasts, and
// the network and transport header with its opcode, INFO data and IP summary.
#pragma once
#include <cstdint>

#include "common/ax25/ax25_vocabulary.h"
#include "common/format/line_buffer.h"
#include "common/monitor/monitor_settings.h"

namespace molt {

constexpr uint8_t kNetRomPid = ax25::kPidNetRom;

// `infoStart` is the first information byte in the 340-byte work copy;
// `adjustedLength` the record's length field less 7 per digipeater, signed
// so that a length field too small for the headers is seen as such. Ends the
// frame with a CR.
void decodeNetRom(LineBuffer& out, const MonitorSettings& settings, const uint8_t* work, uint16_t infoStart,
                  int adjustedLength);

}  // namespace molt
