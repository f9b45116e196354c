// When the terminal may be brought up to date: at once after a quiet
// interval, otherwise when the interval since the last update is over, the
// longer frame while a flood keeps the loop busy.
#include <gtest/gtest.h>

#include "pc/update_pacing.h"

namespace molt {
namespace {

constexpr int64_t kInterval = 4'000'000;
constexpr int64_t kFrame = 16'000'000;
constexpr int64_t kLastShown = 1'000'000'000;

TEST(UpdatePacing, HoldsChangesUntilTheIntervalSinceTheLastUpdateIsOver) {
    struct Case {
        const char* name;
        int64_t now;
        bool busy;
        int64_t held;
    };
    const Case cases[] = {
        {"at the update itself", kLastShown, false, kInterval},
        {"a microsecond after", kLastShown + 1'000, false, kInterval - 1'000},
        {"just before the end", kLastShown + kInterval - 1, false, 1},
        {"at the end: a quiet interval", kLastShown + kInterval, false, 0},
        {"long after", kLastShown + 60 * kFrame, false, 0},
        {"busy: held for the frame", kLastShown + kInterval, true, kFrame - kInterval},
        {"busy: at the end of the frame", kLastShown + kFrame, true, 0},
    };
    for (const Case& c : cases) {
        UpdatePacing pacing(kInterval, kFrame);
        pacing.shown(kLastShown);
        EXPECT_EQ(pacing.holdFor(c.now, c.busy), c.held) << c.name;
    }
}

TEST(UpdatePacing, TheFirstUpdateIsNeverHeldAndEachUpdateStartsTheIntervalAgain) {
    UpdatePacing pacing(kInterval, kFrame);
    EXPECT_EQ(pacing.holdFor(0, false), 0) << "nothing shown yet, at the clock's start";
    EXPECT_EQ(pacing.holdFor(5, true), 0) << "nothing shown yet, busy";
    pacing.shown(10);
    pacing.shown(10 + kInterval);
    EXPECT_EQ(pacing.holdFor(10 + kInterval + 1, false), kInterval - 1);
}

}  // namespace
}  // namespace molt
