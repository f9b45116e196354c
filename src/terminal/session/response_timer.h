// The response timer: from the operator's last send to the first byte that
// comes back, shown live in THIS and kept, once finished, in LAST. It runs on
// the monotonic clock, so that a step of the wall clock (daylight saving, an
// NTP correction) neither stretches nor shortens a measurement.
#pragma once
#include <cstdint>

#include "common/platform/monotonic_clock.h"
#include "terminal/screen/screen.h"

namespace molt {

class ResponseTimer {
public:
    ResponseTimer(MonotonicClock& clock, Screen& screen) : clock_(clock), screen_(screen) {}

    void startResponseTimer();
    void updateResponseTimer();
    void stopResponseTimer();
    bool running() const { return timerRunning_; }

private:
    MonotonicClock& clock_;
    Screen& screen_;
    bool timerRunning_ = false;
    uint64_t timerStart_ = 0;  // milliseconds on clock_
};

}  // namespace molt
