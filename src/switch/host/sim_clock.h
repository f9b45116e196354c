// The simulator's stamps: the daily tick counter carried over midnight (a
// day is added at each wrap), and conversions between ticks and
// milliseconds at the counter's 65536 ticks an hour. A step of the wall
// clock steps the count with it, back as well as on: it stamps what happens,
// and no timer runs on it (they run on the monotonic clock).
#pragma once
#include <cstdint>

#include "common/platform/tick_counter.h"

namespace kvx {

class SimClock {
    static constexpr uint64_t kMillisecondsPerHour = uint64_t{molt::kSecondsPerHour} * 1000;
    static constexpr uint64_t kMicrosecondsPerHour = kMillisecondsPerHour * 1000;

public:
    explicit SimClock(molt::TickCounter& ticks) : ticks_(ticks) {}

    // The first reading is taken a day in, so that a step back before the
    // first midnight has room; now() % kTicksPerDay is always the daily count
    // of the moment. A change of more than half a day forward is read as a
    // step back across midnight.
    uint64_t now() {
        const uint32_t reading = ticks_.ticksSinceMidnight() % molt::kTicksPerDay;
        if (!started_) {
            started_ = true;
            now_ = molt::kTicksPerDay + reading;
        } else if (reading != last_) {
            const uint32_t forward = (reading + molt::kTicksPerDay - last_) % molt::kTicksPerDay;
            const uint32_t back = molt::kTicksPerDay - forward;
            if (forward <= molt::kTicksPerDay / 2)
                now_ += forward;
            else
                now_ = now_ >= back ? now_ - back : now_ + forward;
        }
        last_ = reading;
        return now_;
    }

    // The record's tick stamp: the low 16 bits of the daily count at `tick`.
    static uint16_t stamp(uint64_t tick) { return static_cast<uint16_t>(tick % molt::kTicksPerDay); }

    // Both rounded up: a wait is never cut short, and a time of day turns back
    // into the same tick.
    static uint64_t ticksFromMilliseconds(uint64_t ms) {
        return (ms * molt::kTicksPerHour + kMillisecondsPerHour - 1) / kMillisecondsPerHour;
    }
    static uint64_t millisecondsFromTicks(uint64_t ticks) {
        return (ticks * kMillisecondsPerHour + molt::kTicksPerHour - 1) / molt::kTicksPerHour;
    }
    // Since the midnight the count started from. A day is a whole number of
    // ticks, so whole days and the ticks of the day convert alike.
    static uint64_t microsecondsFromTicks(uint64_t ticks) {
        const uint64_t hours = ticks / molt::kTicksPerHour, rest = ticks % molt::kTicksPerHour;
        return hours * kMicrosecondsPerHour + (rest * kMicrosecondsPerHour + molt::kTicksPerHour - 1) / molt::kTicksPerHour;
    }

private:
    molt::TickCounter& ticks_;
    bool started_ = false;
    uint32_t last_ = 0;
    uint64_t now_ = 0;
};

}  // namespace kvx
