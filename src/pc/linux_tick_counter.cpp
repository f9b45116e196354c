// Ticks since local midnight from CLOCK_REALTIME and the local time zone.
// Midnight is the local clock's, so the count follows a daylight-saving
// change as a PC clock set by hand would.
#include "pc/linux_tick_counter.h"

#include <ctime>

namespace molt {

uint32_t LinuxTickCounter::ticksSinceMidnight() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != lastSecond_) {
        struct tm local {};
        localtime_r(&now.tv_sec, &local);
        secondsOfDay_ = static_cast<uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
        lastSecond_ = now.tv_sec;
    }
    return ticksAtTimeOfDay(secondsOfDay_, static_cast<uint32_t>(now.tv_nsec));
}

}  // namespace molt
