// Where the other traffic on the simulated channel comes from: frames made up
// from the seed, or a capture played back. One frame at a time, each at the
// millisecond of the monotonic clock its source schedules.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/monitor/monitor_record.h"

namespace kvx {

constexpr uint64_t kNever = UINT64_MAX;

struct TrafficFrame {
    uint8_t port = 0;  // radio port, 1-based
    uint8_t bytes[molt::record::kMaxFrameLength] = {};
    size_t length = 0;  // 0: nothing this time
};

class TrafficSource {
public:
    virtual ~TrafficSource() = default;
    // When the next frame is due; kNever when there is none.
    virtual uint64_t nextDue() const = 0;
    // Fills the frame due at nextDue() and schedules the one after it.
    virtual void produce(TrafficFrame& out) = 0;
    // A schedule that fell far behind (the machine slept, the terminal was
    // stopped) starts again at `ms`.
    virtual void skipTo(uint64_t ms) = 0;
};

}  // namespace kvx
