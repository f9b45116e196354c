// What a backend may use of the platform it runs on.
#pragma once
#include "pc/monotonic_clock.h"
#include "pc/tick_counter.h"

namespace kvx {

struct SwitchEnvironment {
    molt::TickCounter& ticks;     // record stamps and what the operator reads
    molt::MonotonicClock& clock;  // every timer, back-off and timeout
};

}  // namespace kvx
