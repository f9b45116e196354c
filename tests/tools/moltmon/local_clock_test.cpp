// Capture stamps to the local time of day: the clock that keeps the minute
// of the last stamp must give what a lookup of every stamp gives, across a
// change of the zone's offset and for stamps out of order.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <ctime>

#include "tools/moltmon/pcap_reader.h"
#include "tests/tools/moltmon/utc_clock.h"

namespace moltmon {
namespace {

// Central Europe: summer time begins on 2026-03-29 at 01:00 UTC.
constexpr char kCentralEurope[] = "CET-1CEST,M3.5.0,M10.5.0/3";

uint32_t lookedUp(time_t seconds, suseconds_t micros) {
    std::tm local{};
    localtime_r(&seconds, &local);
    return ticksAtTimeOfDay(static_cast<uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec),
                            static_cast<uint32_t>(micros));
}

TEST(LocalClock, MatchesALookupOfEveryStampAcrossTheChangeToSummerTime) {
    ZoneClock zone(kCentralEurope);
    constexpr time_t kChange = 1774746000;  // 2026-03-29 01:00:00 UTC
    pcap::LocalClock clock;
    // Every 7 s for two hours around the change, with a step back now and then.
    for (time_t t = kChange - 3600; t < kChange + 3600; t += 7) {
        for (const time_t stamp : {t, t - 61, t}) {
            const timeval tv{stamp, static_cast<suseconds_t>(stamp % 1000000)};
            ASSERT_EQ(clock.ticks(tv), lookedUp(stamp, tv.tv_usec)) << "stamp " << stamp;
        }
    }
    // The hour shown jumps from 01:59:59 to 03:00:00 local time.
    EXPECT_EQ(clock.ticks(timeval{kChange - 1, 0}), ticksAtTimeOfDay(1 * 3600 + 59 * 60 + 59));
    EXPECT_EQ(clock.ticks(timeval{kChange, 0}), ticksAtTimeOfDay(3 * 3600));
}

}  // namespace
}  // namespace moltmon
