/*
 * Whole milliseconds from the shared nanosecond reading: 1,999,999 ns gives 1.
 */
#include "common/platform/linux_monotonic_clock.h"

namespace molt {

uint64_t LinuxMonotonicClock::milliseconds() { return static_cast<uint64_t>(monotonicNanoseconds() / 1'000'000); }

}  // namespace molt
