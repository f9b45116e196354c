// The AGW server's part of the status: its clients and the links they hold.
#include <algorithm>
#include <cstdio>

#include "switch/fronts/agw_server/agw_server.h"

namespace kvx {

void AgwServer::fillStatus(status::Snapshot& out, uint64_t nowMs) const {
    for (int i = 0; i < settings_.maxClients; ++i) {
        const Client& c = client(i);
        if (c.fd < 0) continue;
        status::ClientStatus* s = out.addClient();
        if (s == nullptr) break;
        *s = status::ClientStatus{};
        s->server = "AGW";
        std::snprintf(s->peer, sizeof s->peer, "%s", c.peer);
        s->connectedSeconds = (nowMs - std::min(nowMs, c.connectedAt)) / 1000;
    }
    for (int slot = 0; slot < Station::kMaxLinks; ++slot) {
        if (linkClient_[slot] < 0) continue;
        if (status::LinkStatus* l = out.linkOfSlot(slot))
            std::snprintf(l->holder, sizeof l->holder, "AGW client %s", client(linkClient_[slot]).peer);
    }
}

}  // namespace kvx
