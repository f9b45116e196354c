// The simulator's stamps: the daily tick counter carried over midnight (a
// day is added at each wrap), and conversions between ticks and
// milliseconds at the PC timer's 1193182/65536 ticks a second. A step of the
// wall clock steps the count with it, back as well as on: it stamps what
// happens, and no timer runs on it (they run on the monotonic clock).
#pragma once
#include <cstdint>

#include "pc/tick_counter.h"

namespace kvx {

class SimClock {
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

    static uint64_t ticksFromMilliseconds(uint64_t ms) { return (ms * 1193182ull + 65535999ull) / 65536000ull; }
    static uint64_t millisecondsFromTicks(uint64_t ticks) { return (ticks * 65536000ull + 1193181ull) / 1193182ull; }
    // Since the midnight the count started from: whole days of 86400 s, as
    // the daily counter restarts at each, and the ticks of the day rounded
    // up, so that the time of day turns back into the same tick.
    static uint64_t microsecondsFromTicks(uint64_t ticks) {
        const uint64_t days = ticks / molt::kTicksPerDay, rest = ticks % molt::kTicksPerDay;
        return days * 86400000000ull + (rest * 65536000000ull + 1193181ull) / 1193182ull;
    }

private:
    molt::TickCounter& ticks_;
    bool started_ = false;
    uint32_t last_ = 0;
    uint64_t now_ = 0;
};

}  // namespace kvx
