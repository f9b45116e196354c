// What a backend may use of the platform it runs on.
#pragma once
#include "common/platform/monotonic_clock.h"
#include "common/platform/tick_counter.h"

namespace kvx {

struct SwitchEnvironment {
    molt::TickCounter& ticks;     // record stamps and what the operator reads
    molt::MonotonicClock& clock;  // every timer, back-off and timeout
    // True in the resident switch, which runs on its own for its whole life:
    // its radio ports stay open whether or not a terminal is attached. In a
    // terminal's own process the switch ends with that terminal.
    bool resident = false;
};

}  // namespace kvx
