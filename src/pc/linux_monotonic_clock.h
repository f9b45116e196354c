// CLOCK_MONOTONIC: unaffected by NTP steps, daylight saving or the operator
// setting the clock.
#pragma once
#include "pc/monotonic_clock.h"

namespace molt {

class LinuxMonotonicClock : public MonotonicClock {
public:
    uint64_t milliseconds() override;
};

}  // namespace molt
