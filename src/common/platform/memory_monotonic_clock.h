// A monotonic clock for tests, moved on by hand.
#pragma once
#include "common/platform/monotonic_clock.h"

namespace molt {

class MemoryMonotonicClock : public MonotonicClock {
public:
    uint64_t milliseconds() override { return ms; }
    void advance(uint64_t by) { ms += by; }
    uint64_t ms = 0;
};

}  // namespace molt
