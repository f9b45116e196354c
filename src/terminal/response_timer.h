// The response timer: from the operator's last send to the first byte that
// comes back, shown live in THIS and kept, once finished, in LAST.
#pragma once
#include <cstdint>

#include "pc/tick_counter.h"
#include "screen/screen.h"

namespace molt {

class ResponseTimer {
public:
    ResponseTimer(TickCounter& ticks, Screen& screen) : ticks_(ticks), screen_(screen) {}

    void startResponseTimer();
    void updateResponseTimer();
    void stopResponseTimer();
    bool running() const { return timerRunning_; }

private:
    TickCounter& ticks_;
    Screen& screen_;
    bool timerRunning_ = false;
    uint16_t timerStart_ = 0;
};

}  // namespace molt
