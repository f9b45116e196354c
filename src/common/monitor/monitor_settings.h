// What the frame monitor shows. Flags are bytes holding 0 or 1.
#pragma once
#include <cstdint>

#include "common/format/format.h"

namespace molt {

// The operator's own link: its frames are the session window's text again,
// so a station may leave them out of the monitor. Both ends as the monitor
// writes callsigns ("W1BBS-1"), and the link's radio port (0: no link).
struct OwnLink {
    uint8_t shown = 1;  // [terminal] monitor_own_link
    uint8_t port = 0;
    CallsignText station;
    CallsignText far;
};

struct MonitorSettings {
    uint8_t monitorOn = 0;        // F1
    uint8_t monitorCommands = 1;  // F2: supervisory and unnumbered frames other than UI and FRMR
    uint16_t monitorPortMask = 0xFFFF;  // F3: bit N-1 selects radio port N
    uint8_t showInfoFrames = 1;
    uint8_t infoOnNewLine = 1;
    OwnLink ownLink;
};

// The radio ports the port mask can select, 1 to 16: a frame of port 0 or
// of 17 to 127 has no bit of its own and is never shown.
constexpr uint8_t kMaskedPorts = 16;
constexpr bool portHasMaskBit(uint8_t port) { return port >= 1 && port <= kMaskedPorts; }

}  // namespace molt
