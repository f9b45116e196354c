// The stations an AXUDP port sends to and hears from: the peers of the
// settings and the default peer, each looked up by name (one look-up at a
// time, never blocking) and looked up again after a failure, and the
// stations learned from the address their datagrams came from. A fixed
// table made at the start: a learned station past its room takes the place
// of the one heard longest ago.
#pragma once
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string>

#include "switch/link/callsign.h"
#include "switch/net/resolver.h"
#include "switch/radios/axudp/axudp_settings.h"

namespace kvx {

class AxudpPeers {
public:
    static constexpr int kMaxLearned = 16;
    static constexpr int kSlots = kMaxAxudpPeers + 1 + kMaxLearned;
    static constexpr uint32_t kFirstRetryMs = 1000;
    static constexpr uint32_t kMaxRetryMs = 60000;
    static constexpr int kNone = -1;

    // `portName` names the port in messages.
    AxudpPeers(const AxudpPortSettings& settings, std::string portName, Resolver& resolver);

    // Starts over for a socket of `family` (AF_INET, AF_INET6): an IPv6
    // socket reaches IPv4 peers at their mapped addresses.
    void reset(int family);
    // Goes on with the look-ups; `waitMs` > 0 waits for the one in hand.
    void upkeep(uint64_t nowMs, int waitMs = 0);
    bool lookingUp() const { return lookingUp_ >= 0; }
    // The pauses after failed look-ups end now: they were timed before
    // the port had the station's clock.
    void retrySoon();
    // When upkeep() next has work; RadioPort::kNever for none.
    uint64_t nextDueMs(uint64_t nowMs) const;

    // The peer for frames to `call`: its own, a learned one, or the
    // default; kNone when there is none or it has no address yet.
    int route(const Callsign& call) const;
    // The peer whose address this is, kNone for a stranger.
    int from(const sockaddr_storage& address, socklen_t length) const;
    // A stranger heard from `call`: answered there from now on.
    int learn(const Callsign& call, const sockaddr_storage& address, socklen_t length, uint64_t nowMs);
    void heard(int peer, uint64_t nowMs) { slots_[static_cast<size_t>(peer)].heardMs = nowMs; }
    // Sending there failed: it is looked up again (a learned one is forgotten).
    void failed(int peer, uint64_t nowMs, const std::string& why);

    const sockaddr_storage& address(int peer) const { return slots_[static_cast<size_t>(peer)].address; }
    socklen_t addressLength(int peer) const { return slots_[static_cast<size_t>(peer)].length; }
    int configured() const { return configured_; }

private:
    enum class State : uint8_t { Unused, Waiting, LookingUp, Known };
    struct Slot {
        State state = State::Unused;
        bool learned = false;
        bool isDefault = false;
        bool outage = false;  // a failure was logged and it has not been found since
        Callsign call;
        std::string host;  // looked up; empty for a learned station
        uint16_t port = 0;
        sockaddr_storage address{};
        socklen_t length = 0;
        uint64_t retryMs = 0;
        uint32_t backoffMs = 0;
        uint64_t heardMs = 0;
    };

    bool beginNext(uint64_t nowMs);
    void lookUpFailed(Slot& slot, uint64_t nowMs, const std::string& why);
    bool take(Slot& slot, const TcpAddresses& found);

    std::string portName_;
    Resolver& resolver_;
    std::array<Slot, kSlots> slots_{};
    int configured_ = 0;  // slots for the settings' peers, then the default peer
    int family_ = AF_INET;
    int lookingUp_ = kNone;
};

}  // namespace kvx
