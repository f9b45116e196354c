// Ticks since local midnight from CLOCK_REALTIME and the local time zone.
// Midnight is the local clock's, so the count follows a daylight-saving
// change as a PC clock set by hand would.
#include "pc/linux_tick_counter.h"

#include <ctime>

namespace molt {
namespace {

constexpr uint64_t kTimerHertz = 1193182;  // the PC timer's input clock
constexpr uint64_t kTimerDivisor = 65536;  // one tick every 65536 cycles
constexpr uint64_t kNanosecondsPerSecond = 1'000'000'000;

}  // namespace

uint32_t ticksAtTimeOfDay(uint32_t seconds, uint32_t nanoseconds) {
    const uint64_t cycles = seconds * kTimerHertz + nanoseconds * kTimerHertz / kNanosecondsPerSecond;
    const uint64_t ticks = cycles / kTimerDivisor;
    return ticks < kTicksPerDay ? static_cast<uint32_t>(ticks) : kTicksPerDay - 1;
}

uint32_t LinuxTickCounter::ticksSinceMidnight() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    localtime_r(&now.tv_sec, &local);
    const uint32_t seconds = static_cast<uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    return ticksAtTimeOfDay(seconds, static_cast<uint32_t>(now.tv_nsec));
}

}  // namespace molt
