// What an AXUDP radio port is told: the numeric address it receives on,
// the peers it sends to by callsign (each a name or address to look up,
// with its port), an optional default peer for any other callsign, and
// whether a station that is no peer is answered where it came from.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "switch/link/callsign.h"

namespace kvx {

constexpr int kMaxAxudpPeers = 16;

struct AxudpPeerSettings {
    Callsign call;  // empty for the default peer
    std::string host;
    uint16_t port = 0;
};

struct AxudpPortSettings {
    std::string listenHost = "127.0.0.1";  // numeric, IPv4 or IPv6
    uint16_t listenPort = 10093;
    std::vector<AxudpPeerSettings> peers;
    bool hasDefaultPeer = false;
    AxudpPeerSettings defaultPeer;
    bool learn = false;
    std::string description;  // for PORTS; made from the address when empty
};

}  // namespace kvx
