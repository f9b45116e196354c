// The response timer's arithmetic and its THIS and LAST cells, and the
// once-a-second gate.
#include <gtest/gtest.h>

#include "tests/terminal/session/terminal_rig.h"

namespace molt::test {
namespace {

constexpr int kThisColumn = 74, kLastColumn = 63, kValueLength = 5;

TEST(ResponseTimer, ElapsedTimeToMinutesAndSeconds) {
    struct Case {
        const char* name;
        uint64_t startMs, stopMs;
        const char* want;
    };
    constexpr uint64_t kLate = uint64_t{1} << 40;  // a clock that has run for years
    const Case cases[] = {
        {"reply in the same millisecond", 500, 500, "00:00"},
        {"a second not yet full", 1000, 1999, "00:00"},
        {"5.2 seconds are 5", 1000, 6200, "00:05"},
        {"65 seconds", 1000, 66'000, "01:05"},
        {"ten minutes and more keep both digits", 0, 604'000, "10:04"},
        {"the last second of the hour", 0, 3'599'999, "59:59"},
        {"an hour shows as none", 0, 3'600'000, "00:00"},
        {"an hour and more shows the time past it", 1000, 1000 + 3'605'000, "00:05"},
        {"late in the clock's count", kLate, kLate + 95'000, "01:35"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRig rig;
        rig.screen.drawBottomRows();
        rig.clock.ms = c.startMs;
        rig.timer.startResponseTimer();
        rig.clock.ms = c.stopMs;

        rig.timer.stopResponseTimer();

        EXPECT_FALSE(rig.timer.running());
        EXPECT_EQ(rig.status(kThisColumn, kValueLength), c.want);
        EXPECT_EQ(rig.video.text(kStatusRow, kThisColumn, kValueLength), c.want);
        EXPECT_EQ(rig.video.attribute(kStatusRow, kThisColumn), attr::Yellow);
        // LAST has the value in the image but shows it only at the next bottom draw.
        EXPECT_EQ(rig.status(kLastColumn, kValueLength), c.want);
        EXPECT_EQ(rig.video.text(kStatusRow, kLastColumn, kValueLength), "00:00");
        rig.screen.drawBottomRows();
        EXPECT_EQ(rig.video.text(kStatusRow, kLastColumn, kValueLength), c.want);
    }
}

TEST(ResponseTimer, RunningUpdateAndRestartLeaveLastAlone) {
    TerminalRig rig;
    rig.timer.startResponseTimer();
    rig.clock.ms = 5'200;
    rig.timer.stopResponseTimer();  // LAST 00:05
    rig.timer.stopResponseTimer();  // idle: nothing more
    rig.clock.ms = 60'000;
    EXPECT_EQ(rig.status(kThisColumn, kValueLength), "00:05");

    rig.timer.startResponseTimer();
    rig.clock.ms = 70'000;
    rig.timer.updateResponseTimer();
    EXPECT_TRUE(rig.timer.running());
    EXPECT_EQ(rig.status(kThisColumn, kValueLength), "00:10");
    EXPECT_EQ(rig.video.text(kStatusRow, kThisColumn, kValueLength), "00:10");

    rig.timer.startResponseTimer();  // a second send before any reply
    rig.clock.ms += 20'000;
    rig.timer.updateResponseTimer();
    EXPECT_EQ(rig.status(kThisColumn, kValueLength), "00:20");
    EXPECT_EQ(rig.status(kLastColumn, kValueLength), "00:05");
}

TEST(SecondGate, RunsOncePerChangeOfTheSecondsValue) {
    struct Case {
        const char* name;
        std::vector<uint8_t> secondsEachPass;
        int wantRuns;
    };
    const Case cases[] = {
        {"closed while the seconds stay at the start value 0", {0, 0}, 0},
        {"once for each change", {5, 5, 6, 6, 6, 7}, 3},
        {"once after a long wait", {5, 40, 40}, 2},
        {"a value seen before counts as a change", {5, 4, 5}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRig rig;
        for (uint8_t s : c.secondsEachPass) {
            rig.dos.time.seconds = s;
            rig.gate.run();
        }
        EXPECT_EQ(rig.resident.count(SwitchOp::GetState), c.wantRuns);
    }
}

TEST(SecondGate, DrawsDateAndTimeAndUpdatesARunningTimer) {
    TerminalRig rig;
    rig.dos.date = {2024, 3, 9};
    rig.dos.time = {14, 5, 7, 0};
    rig.timer.startResponseTimer();
    rig.clock.ms = 30'000;

    rig.gate.run();

    EXPECT_EQ(rig.video.text(0, cell::kDateTime, cell::kDateTimeLength), "09/03/24  14:05:07");
    EXPECT_EQ(rig.status(kThisColumn, kValueLength), "00:30");
    EXPECT_TRUE(rig.timer.running());

    rig.timer.stopResponseTimer();
    rig.clock.ms = 90'000;
    rig.dos.time.seconds = 8;
    rig.gate.run();
    EXPECT_EQ(rig.status(kThisColumn, kValueLength), "00:30");  // idle: not updated
    EXPECT_EQ(rig.video.text(0, 78, 2), "08");
}

}  // namespace
}  // namespace molt::test
