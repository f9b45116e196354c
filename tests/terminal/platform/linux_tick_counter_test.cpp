// The daily tick count from the time of day.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>

#include "common/platform/linux_tick_counter.h"

namespace molt {
namespace {

struct TickCase {
    const char* name;
    uint32_t seconds;
    uint32_t nanoseconds;
    uint32_t ticks;
};

TEST(TickCounter, TicksAtTimesOfDay) {
    const TickCase cases[] = {
        {"midnight", 0, 0, 0},
        {"first tick after 55 ms", 0, 55'000'000, 1},
        {"not yet the first tick", 0, 54'000'000, 0},
        {"half a second", 0, 500'000'000, 9},
        {"one second", 1, 0, 18},
        {"an hour's last moment is still in it", 3599, 999'999'999, 65535},
        {"one hour", 3600, 0, 65536},
        {"noon", 43200, 0, 12 * 65536},
        {"23:59:59", 86399, 0, 23 * 65536 + 65517},
        {"the day's last moment stays below a day", 86399, 999'999'999, kTicksPerDay - 1},
        {"a leap second too", 86400, 0, kTicksPerDay - 1},
    };
    for (const TickCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ticksAtTimeOfDay(c.seconds, c.nanoseconds), c.ticks);
    }
}

// Every moment of a day, 10 ms apart: the upper 16 bits of the count are the
// hour of the clock, and the seconds a stamp shows are the clock's, or the
// next second within the last tick before it; never 60.
TEST(TickCounter, StampsReadTheClockAllDay) {
    constexpr uint32_t kStepMs = 10;
    uint32_t ahead = 0, worst = 0;
    for (uint32_t ms = 0; ms < kSecondsPerDay * 1000; ms += kStepMs) {
        const uint32_t second = ms / 1000;
        const uint32_t ticks = ticksAtTimeOfDay(second, ms % 1000 * 1'000'000);
        ASSERT_EQ(ticks >> 16, second / 3600) << ms << " ms";
        const uint32_t shown = secondsIntoHour(static_cast<uint16_t>(ticks));
        ASSERT_LT(shown, 3600u) << ms << " ms";
        const uint32_t intoHour = second % 3600;
        if (shown == intoHour) continue;
        ASSERT_EQ(shown, intoHour + 1) << ms << " ms";
        ++ahead;
        worst = std::max(worst, 1000 - ms % 1000);
    }
    // The stamp runs ahead only inside the tick that holds the next second.
    EXPECT_GT(ahead, 0u);
    EXPECT_LE(worst, 55u);
}

TEST(TickCounter, WholeSecondsReadThemselves) {
    const uint32_t seconds[] = {0, 1, 5, 59, 60, 3599, 3600, 36005, 45296, 86340, 86399};
    for (uint32_t s : seconds) {
        SCOPED_TRACE(s);
        const uint32_t ticks = ticksAtTimeOfDay(s);
        EXPECT_EQ(ticks >> 16, s / 3600);
        EXPECT_EQ(secondsIntoHour(static_cast<uint16_t>(ticks)), s % 3600);
    }
}

// In a zone five and a half hours east of UTC, local midnight is 18:30 UTC.
TEST(TickCounter, CountsFromLocalMidnight) {
    const char* saved = std::getenv("TZ");
    const std::string previous = saved ? saved : "";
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
    const uint32_t low = ticksAtTimeOfDay(static_cast<uint32_t>((before + kOffset) % 86400), 0);
    const uint32_t high = ticksAtTimeOfDay(static_cast<uint32_t>((after + kOffset) % 86400), 999'999'999);
    if (high < low) GTEST_SKIP() << "local midnight passed during the test";
    EXPECT_GE(ticks, low);
    EXPECT_LE(ticks, high);
}

}  // namespace
}  // namespace molt
