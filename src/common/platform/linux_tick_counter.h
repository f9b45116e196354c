// The daily tick counter from the wall clock: 65536 ticks an hour since local
// midnight (pc/tick_counter.h).
#pragma once
#include <cstdint>

#include "common/platform/linux_local_second.h"
#include "common/platform/tick_counter.h"

namespace molt {

class LinuxTickCounter : public TickCounter {
public:
    uint32_t ticksSinceMidnight() override;

private:
    LocalSecond local_;
};

}  // namespace molt
