// The PC's daily tick counter from the wall clock: 1193182/65536 ticks a
// second since local midnight.
#pragma once
#include <cstdint>

#include "pc/tick_counter.h"

namespace molt {

// The count at a time of day, given as seconds since midnight and the
// nanoseconds into that second; always below kTicksPerDay.
uint32_t ticksAtTimeOfDay(uint32_t seconds, uint32_t nanoseconds);

class LinuxTickCounter : public TickCounter {
public:
    uint32_t ticksSinceMidnight() override;
};

}  // namespace molt
