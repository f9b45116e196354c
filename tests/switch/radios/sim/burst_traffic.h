// A traffic source for the simulator that makes bursts: a number of the
// same small UI frame, all due at one moment, as a TNC handing over its
// backlog at once.
#pragma once
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "switch/radios/sim/traffic_source.h"

namespace kvx::test {

inline constexpr uint8_t kBurstFrame[17] = {'C' << 1, 'Q' << 1, 0x40, 0x40, 0x40, 0x40, 0x60, 'W' << 1, '2' << 1,
                                            'B' << 1, 'B' << 1, 'B' << 1, 0x40, 0x61, 0x03, 0xF0, 'x'};

// (milliseconds of the monotonic clock, frames) for each burst, in order.
class BurstTraffic : public TrafficSource {
public:
    explicit BurstTraffic(std::vector<std::pair<uint64_t, int>> bursts) : bursts_(std::move(bursts)) {}
    uint64_t nextDue() const override { return next_ < bursts_.size() ? bursts_[next_].first : kNever; }
    void produce(TrafficFrame& out) override {
        out.port = 1;
        std::copy(std::begin(kBurstFrame), std::end(kBurstFrame), out.bytes);
        out.length = sizeof kBurstFrame;
        if (++made_ == bursts_[next_].second) {
            made_ = 0;
            ++next_;
        }
    }
    void skipTo(uint64_t) override {}

private:
    std::vector<std::pair<uint64_t, int>> bursts_;
    size_t next_ = 0;
    int made_ = 0;
};

}  // namespace kvx::test
