// CLOCK_MONOTONIC: unaffected by NTP steps, daylight saving or the operator
// setting the clock.
#pragma once
#include <ctime>

#include "common/platform/monotonic_clock.h"

namespace molt {

// Now on CLOCK_MONOTONIC, in nanoseconds: for the Linux services that time
// themselves (the video's pacing, the keyboard's looks, the wait).
inline long long monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}
// The same in microseconds.
inline long long monotonicMicroseconds() { return monotonicNanoseconds() / 1000; }

class LinuxMonotonicClock : public MonotonicClock {
public:
    uint64_t milliseconds() override;
};

}  // namespace molt
