// A KISS capture played as the simulated channel's traffic, one frame each
// fixed interval of the monotonic clock (a KISS stream carries no times),
// from the start again when
// it ends. Data frames of KISS port k are heard on radio port k + 1; KISS
// parameter frames and frames too long for a monitor record are left out.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "switch/radios/sim/traffic_source.h"

namespace kvx {

// The whole capture is held in memory; a larger file is refused at start.
constexpr size_t kMaxReplayBytes = 64 * 1024 * 1024;

class ReplayTraffic : public TrafficSource {
public:
    // Reads the whole capture at start-up: only a regular file of at most
    // kMaxReplayBytes. Null, with one line naming the file, when it cannot
    // be read or holds no frame to play.
    static std::unique_ptr<ReplayTraffic> load(const std::string& path, uint64_t intervalMs, uint64_t startMs,
                                               std::string& error);
    // The same from bytes in hand.
    static std::unique_ptr<ReplayTraffic> fromBytes(const std::vector<uint8_t>& kiss, uint64_t intervalMs,
                                                    uint64_t startMs);

    uint64_t nextDue() const override { return next_; }
    void produce(TrafficFrame& out) override;
    void skipTo(uint64_t ms) override;

    size_t frameCount() const { return frames_.size(); }

    struct Frame {
        uint8_t port;
        size_t offset, length;
    };

private:
    std::vector<uint8_t> bytes_;
    std::vector<Frame> frames_;
    size_t position_ = 0;
    uint64_t interval_ = 1;
    uint64_t next_ = kNever;
};

}  // namespace kvx
