// A radio port's own link settings: the timers and sizes of its links, and
// the far stations it holds to v2.0 or does not ask by XID.
#pragma once
#include <vector>

#include "switch/link/callsign.h"
#include "switch/link/link.h"

namespace kvx {

struct PortLinkSettings {
    ax25::LinkSettings link;
    std::vector<Callsign> v20;    // called with SABM, and their SABME answered DM
    std::vector<Callsign> noxid;  // v2.2 without the XID exchange

    static bool listed(const std::vector<Callsign>& list, const Callsign& call) {
        for (const Callsign& c : list)
            if (c == call) return true;
        return false;
    }
};

}  // namespace kvx
