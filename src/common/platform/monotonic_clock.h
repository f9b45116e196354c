// Elapsed time that never steps: what every protocol timer, back-off and
// timeout runs on. The daily tick counter follows the wall clock (and its
// steps back), so it is kept for record stamps and the display only.
#pragma once
#include <cstdint>

namespace molt {

class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    // Milliseconds since an arbitrary start; never decreases.
    virtual uint64_t milliseconds() = 0;
};

}  // namespace molt
