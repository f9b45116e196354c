// The response timer's arithmetic: ticks since the send, in 16 bits, turned
// into minutes and seconds for the THIS cells; LAST takes the finished value.
#include "terminal/response_timer.h"

#include <cstring>

namespace molt {

namespace {
// Ticks become seconds by 10/182: the PC timer's 18.2 ticks a second.
constexpr uint32_t kTickScale = 10;
constexpr uint32_t kTicksPerTenSeconds = 182;
constexpr int kTimerValueLength = 5;  // "mm:ss"

uint8_t digit(uint32_t value) { return static_cast<uint8_t>('0' + value % 10); }
}  // namespace

void ResponseTimer::startResponseTimer() {
    timerRunning_ = true;
    timerStart_ = static_cast<uint16_t>(ticks_.ticksSinceMidnight());
}

void ResponseTimer::updateResponseTimer() {
    const uint16_t elapsed = static_cast<uint16_t>(ticks_.ticksSinceMidnight() - timerStart_);
    const uint32_t seconds = uint32_t{elapsed} * kTickScale / kTicksPerTenSeconds;  // at most 3600
    const uint32_t minutes = seconds / 60;
    uint8_t* value = screen_.image().bottom + cell::kThisValue;
    // Both minute cells, so that ten minutes and more (up to 60) read right.
    value[0] = digit(minutes / 10);
    value[1] = digit(minutes);
    value[3] = digit(seconds % 60 / 10);
    value[4] = digit(seconds % 60);
    screen_.drawTimerField();
}

void ResponseTimer::stopResponseTimer() {
    if (!timerRunning_) return;
    timerRunning_ = false;
    updateResponseTimer();
    // LAST shows this at the next draw of the bottom rows or the timer field.
    uint8_t* bottom = screen_.image().bottom;
    std::memcpy(bottom + cell::kLastValue, bottom + cell::kThisValue, kTimerValueLength);
}

}  // namespace molt
