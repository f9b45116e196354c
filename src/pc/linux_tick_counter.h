// The daily tick counter from the wall clock: 65536 ticks an hour since local
// midnight (pc/tick_counter.h).
#pragma once
#include <cstdint>

#include "pc/tick_counter.h"

namespace molt {

class LinuxTickCounter : public TickCounter {
public:
    uint32_t ticksSinceMidnight() override;

private:
    // The local time of day of the last whole second read: the zone's
    // offset changes only on a whole second, and a busy monitor reads the
    // counter for every record.
    long long lastSecond_ = -1;
    uint32_t secondsOfDay_ = 0;
};

}  // namespace molt
