// The daily tick count from the time of day.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "pc/linux_tick_counter.h"

namespace molt {
namespace {

// A time of day as whole seconds since midnight plus nanoseconds, with the count expected for it.
struct TickCase {
    const char* name;
    uint32_t seconds;
    uint32_t nanoseconds;
    uint32_t ticks;
};

// Counts are rounded down at about 18.2065 ticks a second: half a second is 9.1 ticks and gives 9.
// The last two rows pin the upper limit, kTicksPerDay - 1, which holds even for second 86400.
TEST(TickCounter, TicksAtTimesOfDay) {
    const TickCase cases[] = {
        {"midnight", 0, 0, 0},
        {"first tick after 55 ms", 0, 55'000'000, 1},
        {"not yet the first tick", 0, 54'000'000, 0},
        {"half a second", 0, 500'000'000, 9},
        {"one second", 1, 0, 18},
        {"one hour", 3600, 0, 65543},
        {"noon", 43200, 0, 786521},
        {"the day's last moment stays below a day", 86399, 999'999'999, kTicksPerDay - 1},
        {"a leap second too", 86400, 0, kTicksPerDay - 1},
    };
    for (const TickCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ticksAtTimeOfDay(c.seconds, c.nanoseconds), c.ticks);
    }
}

// In a zone five and a half hours east of UTC, local midnight is 18:30 UTC.
TEST(TickCounter, CountsFromLocalMidnight) {
    const char* saved = std::getenv("TZ");
    // Copied, because the setenv below may invalidate the text getenv pointed to.
    const std::string previous = saved ? saved : "";
    // POSIX zone strings count west of UTC as positive, so the minus sign means east.
    setenv("TZ", "MOLT-05:30", 1);
    tzset();
    constexpr long kOffset = 5 * 3600 + 30 * 60;
    LinuxTickCounter counter;
    const time_t before = time(nullptr);
    const uint32_t ticks = counter.ticksSinceMidnight();
    const time_t after = time(nullptr);
    if (saved) setenv("TZ", previous.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    // The clock readings around the call bracket it: low takes the first nanosecond of the earlier
    // second, high the last of the later one.
    const uint32_t low = ticksAtTimeOfDay(static_cast<uint32_t>((before + kOffset) % 86400), 0);
    const uint32_t high = ticksAtTimeOfDay(static_cast<uint32_t>((after + kOffset) % 86400), 999'999'999);
    if (high < low) GTEST_SKIP() << "local midnight passed during the test";
    EXPECT_GE(ticks, low);
    EXPECT_LE(ticks, high);
}

}  // namespace
}  // namespace molt
