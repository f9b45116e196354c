// Who answers at the switch's socket: the kernel's word (SO_PEERCRED) on the
// program that listens there, asked before a byte is sent to it, by every
// program that talks to the switch (the terminal, kvxswitch --status).
#pragma once
#include <cstddef>
#include <cstdint>

#include "switch/fronts/resident/resident_settings.h"

namespace kvx {

// Whether a switch run by `uid` may be talked to: the operator's own, or
// the user the settings name for a system service.
bool trustedSwitchUser(uint32_t uid, uint32_t operatorUid, const ResidentSettings& settings);

// True when the program at the connected socket `fd` runs as a user we trust;
// otherwise `why` (of `whyLength` bytes) says who it is and what to do.
bool switchPeerTrusted(int fd, const ResidentSettings& settings, char* why, size_t whyLength);

}  // namespace kvx
