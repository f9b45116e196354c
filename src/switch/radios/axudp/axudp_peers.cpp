// Looking the peers up, matching a datagram's sender, learning strangers.
#include "switch/radios/axudp/axudp_peers.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "switch/log/log.h"
#include "switch/radios/radio/radio_port.h"

namespace kvx {
namespace {

bool sameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET) {
        const auto& x = reinterpret_cast<const sockaddr_in&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in&>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
        return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
    }
    return false;
}

}  // namespace

AxudpPeers::AxudpPeers(const AxudpPortSettings& settings, std::string portName, Resolver& resolver)
    : portName_(std::move(portName)), resolver_(resolver) {
    for (const AxudpPeerSettings& p : settings.peers) {
        Slot& s = slots_[static_cast<size_t>(configured_++)];
        s.call = p.call;
        s.host = p.host;
        s.port = p.port;
    }
    if (settings.hasDefaultPeer) {
        Slot& s = slots_[static_cast<size_t>(configured_++)];
        s.isDefault = true;
        s.host = settings.defaultPeer.host;
        s.port = settings.defaultPeer.port;
    }
}

void AxudpPeers::reset(int family) {
    resolver_.cancel();
    lookingUp_ = kNone;
    family_ = family;
    for (int i = 0; i < kSlots; ++i) {
        Slot& s = slots_[static_cast<size_t>(i)];
        if (i < configured_) {
            s.state = State::Waiting;
            s.retryMs = 0;
        } else {
            s = Slot{};
        }
    }
}

// ---- looking up ----

void AxudpPeers::upkeep(uint64_t nowMs, int waitMs) {
    // Each answer in hand is taken and the next look-up due begun, until
    // one is still on its way.
    for (int i = 0; i <= kSlots; ++i) {
        if (lookingUp_ == kNone && !beginNext(nowMs)) return;
        if (waitMs > 0) resolver_.wait(waitMs);
        TcpAddresses found;
        std::string cause;
        const Resolver::Progress progress = resolver_.poll(found, cause);
        if (progress == Resolver::Progress::Pending) return;
        Slot& s = slots_[static_cast<size_t>(lookingUp_)];
        lookingUp_ = kNone;
        if (progress == Resolver::Progress::Failed) {
            lookUpFailed(s, nowMs, cause);
        } else if (!take(s, found)) {
            lookUpFailed(s, nowMs,
                         family_ == AF_INET ? "it has no IPv4 address, and the port receives on IPv4" : "it has no address");
        } else {
            if (s.outage) {
                char name[kCallsignTextSize] = "default";
                if (!s.isDefault) s.call.format(name);
                log::info("AXUDP port %s: peer %s (%s) found again", portName_.c_str(), name, s.host.c_str());
            }
            s.outage = false;
            s.backoffMs = 0;
        }
    }
}

bool AxudpPeers::beginNext(uint64_t nowMs) {
    for (int i = 0; i < configured_; ++i) {
        Slot& s = slots_[static_cast<size_t>(i)];
        if (s.state == State::Waiting && s.retryMs <= nowMs) {
            s.state = State::LookingUp;
            lookingUp_ = i;
            resolver_.begin(s.host, s.port);
            return true;
        }
    }
    return false;
}

void AxudpPeers::retrySoon() {
    for (int i = 0; i < configured_; ++i) slots_[static_cast<size_t>(i)].retryMs = 0;
}

// The first address the socket can send to.
bool AxudpPeers::take(Slot& slot, const TcpAddresses& found) {
    for (int i = 0; i < found.count; ++i) {
        const sockaddr_storage& a = found.address[i];
        sockaddr_storage use{};
        socklen_t length = 0;
        if (a.ss_family == family_) {
            use = a;
            length = found.length[i];
        } else if (a.ss_family == AF_INET && family_ == AF_INET6) {
            const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
            auto& v6 = reinterpret_cast<sockaddr_in6&>(use);
            v6.sin6_family = AF_INET6;
            v6.sin6_port = v4.sin_port;
            v6.sin6_addr.s6_addr[10] = 0xFF;
            v6.sin6_addr.s6_addr[11] = 0xFF;
            std::memcpy(&v6.sin6_addr.s6_addr[12], &v4.sin_addr, 4);
            length = sizeof v6;
        } else {
            continue;
        }
        slot.address = use;
        slot.length = length;
        slot.state = State::Known;
        return true;
    }
    return false;
}

void AxudpPeers::lookUpFailed(Slot& slot, uint64_t nowMs, const std::string& why) {
    slot.state = State::Waiting;
    slot.backoffMs = slot.backoffMs == 0 ? kFirstRetryMs : std::min(2 * slot.backoffMs, kMaxRetryMs);
    slot.retryMs = nowMs + slot.backoffMs;
    if (slot.outage) return;
    slot.outage = true;
    char name[kCallsignTextSize] = "default";
    if (!slot.isDefault) slot.call.format(name);
    log::error("AXUDP port %s: peer %s (%s): %s; frames for it are dropped until it is found (tried again "
               "every minute at most: check the name in peers or default_peer, and the network)",
               portName_.c_str(), name, slot.host.c_str(), why.c_str());
}

uint64_t AxudpPeers::nextDueMs(uint64_t nowMs) const {
    constexpr uint64_t kPollMs = 20;
    if (lookingUp_ != kNone) return nowMs + kPollMs;
    uint64_t next = RadioPort::kNever;
    for (int i = 0; i < configured_; ++i) {
        const Slot& s = slots_[static_cast<size_t>(i)];
        if (s.state == State::Waiting) next = std::min(next, std::max(nowMs, s.retryMs));
    }
    return next;
}

// ---- matching ----

int AxudpPeers::route(const Callsign& call) const {
    int fallback = kNone;
    for (int i = 0; i < kSlots; ++i) {
        const Slot& s = slots_[static_cast<size_t>(i)];
        if (s.isDefault && s.state == State::Known) fallback = i;
        if (!s.isDefault && s.state != State::Unused && s.call == call)
            return s.state == State::Known ? i : kNone;
    }
    return fallback;
}

int AxudpPeers::from(const sockaddr_storage& address, socklen_t) const {
    for (int i = 0; i < kSlots; ++i) {
        const Slot& s = slots_[static_cast<size_t>(i)];
        if (s.state == State::Known && sameAddress(s.address, address)) return i;
    }
    return kNone;
}

int AxudpPeers::learn(const Callsign& call, const sockaddr_storage& address, socklen_t length, uint64_t nowMs) {
    // A stranger may not speak for a peer of the settings.
    for (int i = 0; i < configured_; ++i)
        if (!slots_[static_cast<size_t>(i)].isDefault && slots_[static_cast<size_t>(i)].call == call) return kNone;
    // Its own slot (it moved), else a free one, else the one heard longest ago.
    int own = kNone, free = kNone, oldest = kNone;
    for (int i = configured_; i < configured_ + kMaxLearned && own == kNone; ++i) {
        const Slot& s = slots_[static_cast<size_t>(i)];
        if (s.state == State::Unused) {
            if (free == kNone) free = i;
        } else if (s.call == call) {
            own = i;
        } else if (oldest == kNone || s.heardMs < slots_[static_cast<size_t>(oldest)].heardMs) {
            oldest = i;
        }
    }
    const int use = own != kNone ? own : free != kNone ? free : oldest;
    Slot& s = slots_[static_cast<size_t>(use)];
    s = Slot{};
    s.state = State::Known;
    s.learned = true;
    s.call = call;
    s.address = address;
    s.length = length;
    s.heardMs = nowMs;
    return use;
}

void AxudpPeers::failed(int peer, uint64_t nowMs, const std::string& why) {
    Slot& s = slots_[static_cast<size_t>(peer)];
    if (s.learned) {
        s = Slot{};
        return;
    }
    if (s.state == State::Known) lookUpFailed(s, nowMs, why);
}

}  // namespace kvx
