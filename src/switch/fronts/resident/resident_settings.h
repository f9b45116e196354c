// The [resident] table of kvxswitch.toml: where the resident switch's socket
// is, who may use it, and which backend the switch itself runs when the file
// names "resident" (so that one file serves both the switch and the
// terminals in its folder).
//
//   [resident]
//   socket = "/run/kvxswitch/7F"   default: chosen by the interrupt
//   backend = "kiss"               default: sim
//   allow_users = ["alice", 1001]  besides the switch's own user
//   allow_groups = ["radio"]
//   detached_idle_s = 0            end a link its terminal left, idle this long (0: never)
//   record_batch_ms = 0            wake a terminal for monitor records at most this often (0: at once)
//   switch_user = "kvxswitch"      a terminal also trusts a switch run by this user
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "switch/settings/settings.h"

namespace kvx {

struct ResidentSettings {
    std::string socket;           // empty: the place the interrupt chooses
    std::string backend = "sim";
    std::vector<uint32_t> allowUsers;
    std::vector<uint32_t> allowGroups;
    uint32_t detachedIdleSeconds = 0;
    uint32_t recordBatchMs = 0;
    // Besides the operator, the one user whose switch a terminal talks to
    // (a system service's); any other program at the socket may be a fake.
    bool hasSwitchUser = false;
    uint32_t switchUser = 0;
};

bool readResidentSettings(const SwitchSettings& settings, ResidentSettings& out, std::string& error);

// "$XDG_RUNTIME_DIR/kvxswitch/7F", or "/run/kvxswitch/7F" without one (a
// system service): the interrupt chooses the switch, as it always did.
std::string defaultSocketPath(uint8_t interrupt);
// Where a program looks for the switch: the settings' socket alone when
// given, else the per-user place, then the system service's.
std::vector<std::string> socketCandidates(const ResidentSettings& settings, uint8_t interrupt);

}  // namespace kvx
