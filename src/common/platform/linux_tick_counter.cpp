// Ticks since local midnight from CLOCK_REALTIME and the local time zone.
// Midnight is the local clock's, so the count follows a daylight-saving
// change as a PC clock set by hand would.
#include "common/platform/linux_tick_counter.h"

namespace molt {

uint32_t LinuxTickCounter::ticksSinceMidnight() {
    long nanoseconds = 0;
    const struct tm& local = local_.now(nanoseconds);
    const uint32_t seconds = static_cast<uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    return ticksAtTimeOfDay(seconds, static_cast<uint32_t>(nanoseconds));
}

}  // namespace molt
