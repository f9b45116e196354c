// What the switch dropped, told in the session window: once for a stretch of
// losses with the count for all of it, never per record, on a line of the
// terminal's own that received backspaces cannot reach.
#include "terminal/session/loss_report.h"

#include <gtest/gtest.h>

#include "common/platform/memory_monotonic_clock.h"
#include "tests/terminal/session/terminal_rig.h"

namespace molt::test {
namespace {

struct LossRig : TerminalRig {
    MemoryMonotonicClock clock;
    LossReport report{host, output, clock};

    // One pass `ms` after the last, with what the switch reports lost then.
    void pass(uint64_t ms, SwitchLosses lost = {}) {
        clock.advance(ms);
        if (lost.monitorRecords != 0 || lost.receivedBytes != 0) resident.losses.push_back(lost);
        report.check();
    }
    // The committed lines and the output line, without blank ones.
    std::vector<std::string> shown() const {
        std::vector<std::string> out;
        for (int i = 0; i < kScrollbackLines; ++i)
            if (!line(i).empty()) out.push_back(line(i));
        return out;
    }
};

TEST(LossReport, OneLineForAStretchOfLosses) {
    struct Pass {
        uint64_t afterMs;
        SwitchLosses lost;
    };
    struct Case {
        const char* name;
        std::vector<Pass> passes;
        std::vector<std::string> wantShown;
    };
    const Case cases[] = {
        {"nothing lost", {{10, {}}, {2000, {}}}, {}},
        {"a burst, told once the channel is quiet a second",
         {{10, {135, 0}}, {10, {}}, {1000, {}}, {5000, {}}},
         {"*** 135 monitor records lost"}},
        {"a burst not yet over is not told", {{10, {135, 0}}, {999, {}}}, {}},
        {"losses over several passes add up", {{10, {100, 0}}, {500, {30, 0}}, {900, {5, 0}}, {1000, {}}},
         {"*** 135 monitor records lost"}},
        {"one of each", {{10, {1, 0}}, {10, {0, 1}}, {1000, {}}},
         {"*** 1 monitor record lost", "*** 1 byte of received text lost"}},
        {"received text", {{10, {0, 2048}}, {1000, {}}}, {"*** 2048 bytes of received text lost"}},
        {"two stretches, two lines",
         {{10, {10, 0}}, {1000, {}}, {5000, {20, 0}}, {1000, {}}},
         {"*** 10 monitor records lost", "*** 20 monitor records lost"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LossRig rig;
        for (const Pass& p : c.passes) rig.pass(p.afterMs, p.lost);
        EXPECT_EQ(rig.shown(), c.wantShown);
        EXPECT_EQ(rig.resident.lossQueries, static_cast<int>(c.passes.size()));
        EXPECT_EQ(rig.resident.lossPort, kRigPort);
    }
}

TEST(LossReport, AChannelThatNeverCalmsIsToldEachMinute) {
    LossRig rig;
    for (int second = 0; second < 150; ++second) rig.pass(1000, {3, 0});
    // Losses in every second: a line once a stretch is a minute old, each
    // for the 61 passes from the one that opened it; the last 28 s wait
    // for their stretch to end.
    EXPECT_EQ(rig.shown(), (std::vector<std::string>{"*** 183 monitor records lost", "*** 183 monitor records lost"}));
}

TEST(LossReport, TheReportHasALineOfItsOwnThatReceivedTextCannotRewrite) {
    LossRig rig;
    rig.resident.deliver("cmd:");
    rig.connection.receiveStep();
    rig.pass(10, {135, 0});
    rig.pass(1000);
    rig.resident.deliver(std::string(40, '\b') + "forged");
    rig.connection.receiveStep();
    EXPECT_EQ(rig.shown(), (std::vector<std::string>{"cmd:", "*** 135 monitor records lost", "forged"}));
    EXPECT_EQ(rig.video.text(kSessionBottomRow - 1, 0, 29), "*** 135 monitor records lost ");
}

}  // namespace
}  // namespace molt::test
