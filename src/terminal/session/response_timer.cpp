// The response timer's arithmetic: the time since the send turned into
// minutes and seconds for the THIS cells; LAST takes the finished value.
#include "terminal/session/response_timer.h"

#include <cstring>

namespace molt {

namespace {
constexpr uint64_t kMillisecondsPerSecond = 1000;
// THIS has room for mm:ss only: a measurement of an hour or more shows the
// time past its whole hours.
constexpr uint64_t kShownSeconds = 3600;
constexpr int kTimerValueLength = 5;  // "mm:ss"

uint8_t digit(uint32_t value) { return static_cast<uint8_t>('0' + value % 10); }
}  // namespace

void ResponseTimer::startResponseTimer() {
    timerRunning_ = true;
    timerStart_ = clock_.milliseconds();
}

void ResponseTimer::updateResponseTimer() {
    const uint64_t elapsed = clock_.milliseconds() - timerStart_;
    const auto seconds = static_cast<uint32_t>(elapsed / kMillisecondsPerSecond % kShownSeconds);
    const uint32_t minutes = seconds / 60;
    uint8_t* value = screen_.image().bottom + cell::kThisValue;
    // Both minute cells, so that ten minutes and more (up to 59) read right.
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
