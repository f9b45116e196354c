// The status request over the switch's socket.
#include "switch/fronts/daemon/status_query.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "switch/fronts/resident/hello.h"
#include "switch/fronts/resident/switch_peer.h"
#include "switch/log/log.h"

namespace kvx {
namespace {
constexpr int kStatusWaitMs = 2000;
}

int askStatus(const std::string& path, const ResidentSettings& settings, molt::MonotonicClock& clock) {
    const int fd = connectTo(path);
    if (fd < 0) {
        log::error("no switch answers at %s (%s)", path.c_str(), std::strerror(errno));
        return 1;
    }
    // What the program there prints reaches the operator's screen: only a
    // switch of a user we trust is asked.
    char why[512];
    if (!switchPeerTrusted(fd, settings, why, sizeof why)) {
        ::close(fd);
        log::error("%s: %s", path.c_str(), why);
        return 1;
    }
    auto stream = std::make_unique<wire::WireStream>();
    stream->open(fd);
    auto reply = std::make_unique<wire::Message>();
    const char* failure = "";
    const HelloResult hello = sayHello(*stream, 0, "kvxswitch --status", clock, kStatusWaitMs, *reply, failure);
    if (hello == HelloResult::Refused) {
        log::error("the switch at %s refused: %.*s", path.c_str(), static_cast<int>(reply->length),
                   reinterpret_cast<const char*>(reply->bytes));
        return 1;
    }
    if (hello != HelloResult::Welcome) {
        log::error("the switch at %s failed: %s", path.c_str(), failure);
        return 1;
    }
    wire::Message ask;
    ask.kind = wire::Kind::StatusRequest;
    stream->send(ask);
    for (;;) {
        if (!awaitMessage(*stream, clock, kStatusWaitMs, *reply, failure)) {
            log::error("status from %s: %s", path.c_str(), failure);
            return 1;
        }
        if (reply->kind == wire::Kind::StatusEnd) return 0;
        if (reply->kind == wire::Kind::StatusLine)
            std::printf("%.*s\n", static_cast<int>(reply->length), reinterpret_cast<const char*>(reply->bytes));
    }
}

}  // namespace kvx
