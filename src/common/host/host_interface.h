// The host interface's fixed values, shared by the terminal and every
// switch: how many host ports there are, what the request words mean, the
// signature a resident switch shows and the lead of its raw records.
#pragma once
#include <cstdint>

namespace molt {

constexpr int kHostPortCount = 64;     // host ports 1 to 64
constexpr uint8_t kDefaultInterrupt = 0x7F;

// SetPortFlags: DX nonzero attaches the host port, DX 0 detaches it; CX
// bit 7 asks for monitor records.
constexpr uint16_t kAttachFlags = 2;      // what the terminal's start-up gives as DX
constexpr uint16_t kMonitorWanted = 0x0080;

// SessionRequest codes.
constexpr uint16_t kSessionSend = 1;        // data follows
constexpr uint16_t kSessionDisconnect = 2;  // end the link, or the attempt

// F4Request DX asking for a status record.
constexpr uint16_t kStatusRecordWanted = 2;

// A delivery that begins with two of these is one of the switch's raw
// records (kRawRecordSize bytes, for the log), not text.
constexpr uint8_t kRawRecordLead = 0xAA;
constexpr uint16_t kRawRecordSize = 200;

// The five characters just ahead of a resident switch's entry point.
constexpr int kSignatureLength = 5;
inline constexpr uint8_t kSwitchSignature[kSignatureLength] = {'Z', 'E', 'L', 'K', 'A'};

}  // namespace molt
