// The daily tick counter from the wall clock: 65536 ticks an hour since local
// midnight (pc/tick_counter.h).
#pragma once
#include <cstdint>

#include "pc/tick_counter.h"

namespace molt {

class LinuxTickCounter : public TickCounter {
public:
    uint32_t ticksSinceMidnight() override;
};

}  // namespace molt
