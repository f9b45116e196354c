// When the terminal may be brought up to date: at once after a quiet
// moment, otherwise at the end of the interval since the last update, the
// longer frame while a flood keeps the loop busy.
#include <gtest/gtest.h>

#include "terminal/platform/update_pacing.h"

namespace molt {
namespace {

constexpr int64_t kQuiet = 1'500'000;
constexpr int64_t kInterval = 8'000'000;
constexpr int64_t kFrame = 16'000'000;
constexpr int64_t kLastShown = 1'000'000'000;

TEST(UpdatePacing, AChangeAfterAQuietMomentGoesOutAtOnceOneSoonerAtTheEndOfTheInterval) {
    struct Case {
        const char* name;
        int64_t changedAt;  // after the last update
        bool busy;
        int64_t held;
    };
    const Case cases[] = {
        {"with the update itself", 0, false, kInterval},
        {"a microsecond after", 1'000, false, kInterval - 1'000},
        {"just within the quiet time", kQuiet - 1, false, kInterval - kQuiet + 1},
        {"at the end of the quiet time", kQuiet, false, 0},
        {"long after", 60 * kFrame, false, 0},
        {"busy: held for the frame", kInterval, true, kFrame - kInterval},
        {"busy: at the end of the frame", kFrame, true, 0},
    };
    for (const Case& c : cases) {
        UpdatePacing pacing(kQuiet, kInterval, kFrame);
        pacing.shown(kLastShown);
        EXPECT_EQ(pacing.holdFor(kLastShown + c.changedAt, c.busy), c.held) << c.name;
    }
}

TEST(UpdatePacing, ChangesOnceHeldStayHeldToTheEndOfTheIntervalAndAnUpdateEndsTheHold) {
    UpdatePacing pacing(kQuiet, kInterval, kFrame);
    EXPECT_EQ(pacing.holdFor(0, false), 0) << "nothing shown yet, at the clock's start";
    EXPECT_EQ(pacing.holdFor(5, true), 0) << "nothing shown yet, busy";
    pacing.shown(kLastShown);
    EXPECT_EQ(pacing.holdFor(kLastShown + 1'000, false), kInterval - 1'000);
    EXPECT_EQ(pacing.holdFor(kLastShown + 2 * kQuiet, false), kInterval - 2 * kQuiet)
        << "past the quiet time, but held since before it";
    EXPECT_EQ(pacing.holdFor(kLastShown + kInterval, false), 0);
    pacing.shown(kLastShown + kInterval);
    EXPECT_EQ(pacing.holdFor(kLastShown + kInterval + kQuiet, false), 0) << "a new quiet moment after the update";
}

}  // namespace
}  // namespace molt
