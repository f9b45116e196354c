// The daily tick counter: timer ticks since local midnight at 1193182/65536
// (about 18.2) ticks a second, as the PC timer counts them.
#pragma once
#include <cstdint>

namespace molt {

constexpr uint32_t kTicksPerDay = 0x1800B0;  // what the PC counter reaches at midnight

class TickCounter {
public:
    virtual ~TickCounter() = default;
    virtual uint32_t ticksSinceMidnight() = 0;
};

}  // namespace molt
