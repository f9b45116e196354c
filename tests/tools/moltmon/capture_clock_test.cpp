// Time of day as timer ticks, and the --clock option's text.
#include <gtest/gtest.h>

#include "tools/moltmon/capture_clock.h"
#include "common/platform/tick_counter.h"

namespace moltmon {
namespace {

// The expected ticks follow from 65536 ticks an hour, rounded down: one second is 65536 / 3600 =
// 18.2, so 18, and half a second is 9.1, so 9. At 23:59:59 the 3599 seconds past the hour give
// 65517.8, hence 23 * 65536 + 65517. Seconds past 86400 start the day over.
TEST(CaptureClock, TicksAtTimeOfDay) {
    struct Case {
        const char* name;
        uint32_t seconds;
        uint32_t micros;
        uint32_t ticks;
    };
    const Case cases[] = {
        {"midnight", 0, 0, 0},
        {"one second", 1, 0, 18},
        {"half a second rounds down", 0, 500000, 9},
        {"the hour's last moment", 3599, 999999, 65535},
        {"one hour", 3600, 0, 65536},
        {"23:59:59", 86399, 0, 23 * 65536 + 65517},
        {"last second of the day", 86399, 999999, molt::kTicksPerDay - 1},
        {"next day wraps", 86400 + 1, 0, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ticksAtTimeOfDay(c.seconds, c.micros), c.ticks);
    }
}

// A time gives seconds since midnight: 12 * 3600 + 34 * 60 + 56 = 45296. The hour may have one
// digit, minutes and seconds need two.
TEST(CaptureClock, ParseClock) {
    struct Case {
        const char* text;
        std::optional<uint32_t> seconds;
    };
    const Case cases[] = {
        {"00:00:00", 0},       {"12:34:56", 45296}, {"9:05:07", 32707}, {"23:59:59", 86399},
        {"24:00:00", std::nullopt}, {"12:60:00", std::nullopt}, {"12:00:60", std::nullopt},
        {"12:0:00", std::nullopt},  {"12:00", std::nullopt},    {"12:00:00x", std::nullopt},
        {"", std::nullopt},         {"123:00:00", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseClock(c.text), c.seconds);
    }
}

}  // namespace
}  // namespace moltmon
