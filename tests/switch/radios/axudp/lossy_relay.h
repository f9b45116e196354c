// The internet between two AXUDP stations for the tests: a relay on
// loopback with one socket for each station, which passes each datagram
// from one station to the other unless its pseudo-random draw (seeded, so
// that a run can be repeated) drops it.
#pragma once
#include <poll.h>

#include <cstdint>
#include <vector>

#include "tests/switch/radios/axudp/udp_peer.h"

namespace kvxtest {

class LossyRelay {
public:
    // `lossPercent` of the datagrams each way are dropped.
    LossyRelay(unsigned lossPercent, uint32_t seed) : lossPercent_(lossPercent), state_(seed) {}

    // Station A sends to forA().port() and hears from it, B likewise.
    const UdpPeer& forA() const { return a_; }
    const UdpPeer& forB() const { return b_; }
    void connect(uint16_t portOfA, uint16_t portOfB) {
        portOfA_ = portOfA;
        portOfB_ = portOfB;
    }

    // Passes on what has come, without waiting; how many datagrams came.
    int pump() {
        int came = 0;
        std::vector<uint8_t> d;
        while (a_.receive(d, 0)) {
            ++came;
            if (keep()) b_.sendTo(portOfB_, d);
        }
        while (b_.receive(d, 0)) {
            ++came;
            if (keep()) a_.sendTo(portOfA_, d);
        }
        return came;
    }
    uint64_t passed() const { return passed_; }
    uint64_t dropped() const { return dropped_; }

private:
    bool keep() {
        state_ = state_ * 1103515245U + 12345U;
        const bool drop = (state_ >> 16) % 100 < lossPercent_;
        ++(drop ? dropped_ : passed_);
        return !drop;
    }

    UdpPeer a_, b_;
    unsigned lossPercent_;
    uint32_t state_;
    uint16_t portOfA_ = 0, portOfB_ = 0;
    uint64_t passed_ = 0, dropped_ = 0;
};

}  // namespace kvxtest
