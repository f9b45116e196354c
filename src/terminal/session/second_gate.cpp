// The once-a-second gate: opens on the first pass after the clock's seconds
// value changes, so a long wait (the F3 entry) costs one run, not many.
#include "terminal/session/second_gate.h"

namespace molt {

void SecondGate::run() {
    const uint8_t seconds = dos_.getTime().seconds;
    if (seconds == lastSeconds_) return;
    lastSeconds_ = seconds;
    screen_.drawDateTime();
    if (timer_.running()) timer_.updateResponseTimer();
    connection_.checkConnection();
}

}  // namespace molt
