// The daily tick counter: timer ticks since local midnight, about 18.2 a
// second. The rate is 65536 ticks an hour (18.204 a second) rather than the
// PC timer's 1193182/65536: then the upper 16 bits of the count are the hour
// of the clock and the low 16 bits (the record's tick stamp) the time into
// that hour, so a frame's stamp reads the same minutes and seconds as the
// header's clock, and a day is a whole number of ticks.
#pragma once
#include <cstdint>

namespace molt {

constexpr uint32_t kTicksPerHour = 65536;
constexpr uint32_t kTicksPerDay = 24 * kTicksPerHour;
constexpr uint32_t kSecondsPerHour = 3600;
constexpr uint32_t kSecondsPerDay = 24 * kSecondsPerHour;
constexpr uint64_t kNanosecondsPerSecond = 1'000'000'000;

// The count at a time of day, given as seconds since midnight and the
// nanoseconds into that second: the ticks completed by then. A reading in a
// leap second (86400) keeps the day's last count.
constexpr uint32_t ticksAtTimeOfDay(uint32_t seconds, uint32_t nanoseconds = 0) {
    const uint64_t ns = uint64_t{seconds} * kNanosecondsPerSecond + nanoseconds;
    const uint64_t ticks = ns * kTicksPerHour / (uint64_t{kSecondsPerHour} * kNanosecondsPerSecond);
    return ticks < kTicksPerDay ? static_cast<uint32_t>(ticks) : kTicksPerDay - 1;
}

// The seconds into the hour that a tick stamp (the count's low 16 bits)
// shows: the second in which the tick ends, so that a stamp taken on a whole
// second reads that second, and one taken late in a second at most one tick
// (55 ms) early reads the next. 0 to 3599: the hour never reads 60:00.
constexpr uint32_t secondsIntoHour(uint16_t stamp) {
    return ((uint32_t{stamp} + 1) * kSecondsPerHour - 1) / kTicksPerHour;
}

class TickCounter {
public:
    virtual ~TickCounter() = default;
    virtual uint32_t ticksSinceMidnight() = 0;
};

}  // namespace molt
