// The KISS server's part of the status: its clients.
#include <algorithm>
#include <cstdio>

#include "switch/fronts/kiss_server/kiss_server.h"

namespace kvx {

void KissServer::fillStatus(status::Snapshot& out, uint64_t nowMs) const {
    for (int i = 0; i < settings_.maxClients; ++i) {
        const Client& c = client(i);
        if (c.fd < 0) continue;
        status::ClientStatus* s = out.addClient();
        if (s == nullptr) break;
        *s = status::ClientStatus{};
        s->server = "KISS";
        std::snprintf(s->peer, sizeof s->peer, "%s", c.peer);
        s->connectedSeconds = (nowMs - std::min(nowMs, c.connectedAt)) / 1000;
    }
}

}  // namespace kvx
