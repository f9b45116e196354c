// A settable clock for tests: the date, the time of day and the tick count,
// moved on by hand.
#pragma once
#include "common/platform/tick_counter.h"

namespace molt {

class MemoryClock : public TickCounter {
public:
    uint32_t ticksSinceMidnight() override { return ticks; }
    uint32_t ticks = 0;
};

}  // namespace molt
