// The once-a-second work at the end of every terminal step: when the clock's
// seconds value has changed, the date and time, the response timer and the
// connection check, in that order.
#pragma once
#include <cstdint>

#include "terminal/platform/dos.h"
#include "terminal/screen/screen.h"
#include "terminal/session/connection.h"
#include "terminal/session/response_timer.h"

namespace molt {

class SecondGate {
public:
    SecondGate(Dos& dos, Screen& screen, ResponseTimer& timer, Connection& connection)
        : dos_(dos), screen_(screen), timer_(timer), connection_(connection) {}

    void run();

private:
    Dos& dos_;
    Screen& screen_;
    ResponseTimer& timer_;
    Connection& connection_;
    uint8_t lastSeconds_ = 0;
};

}  // namespace molt
