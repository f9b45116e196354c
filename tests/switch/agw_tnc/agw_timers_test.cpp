// The AGW backend's timers run on the monotonic clock: a step of the tick
// counter (the wall clock set back by NTP, the end of summer time, midnight)
// neither fires them early nor holds them, and the heard list's ages do not
// jump a day.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/switch/agw_tnc/agw_switch_rig.h"

namespace {

using namespace agwtest;

// Shifts the tick counter under a connected backend and checks that its timers take no notice. The
// tests walk the same list of steps; the three on network timers pump upkeep through a quiet spell
// of real time to see that nothing fires. They then advance the monotonic clock by hand and expect
// the event that was due. State carries over from one step to the next, so counts, connection
// numbers and ages are taken relative to the round before.
struct TickStep {
    const char* name;
    uint32_t (*apply)(uint32_t ticks);
};

// The steps are applied in turn to one counter, so each starts from where the last one left it.
const TickStep kSteps[] = {
    {"back one tick", [](uint32_t t) { return t - 1; }},
    {"back over midnight", [](uint32_t) { return molt::kTicksPerDay - 5; }},
    {"forward an hour", [](uint32_t t) { return t + 65543; }},
};

class AgwTimersTest : public AgwSwitchTest {
protected:
    int countOf(char kind) {
        const auto all = server.received();
        return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const auto& m) { return m.kind == kind; }));
    }
    void stepTicks(const TickStep& step) { clock.ticks.ticks = step.apply(clock.ticks.ticks); }
};

TEST_F(AgwTimersTest, TheOutstandingFramesAreAskedForOnceASecondOfTheMonotonicClock) {
    start();
    connectTo("C W2BBB");
    for (const TickStep& step : kSteps) {
        SCOPED_TRACE(step.name);
        const int asked = countOf('Y');
        stepTicks(step);
        // A false result takes the whole of kQuietMs, with upkeep run about once a millisecond; a
        // request sent early ends the wait at once and fails.
        EXPECT_FALSE(eventually([&] { return countOf('Y') > asked; }, [&] { agw->upkeep(); }, kQuietMs));
        EXPECT_GE(agw->millisecondsToNextEvent(), 900);
        clock.monotonic.advance(kOverOneSecond);
        EXPECT_TRUE(eventually([&] { return countOf('Y') == asked + 1; }, [&] { agw->upkeep(); }));
    }
}

TEST_F(AgwTimersTest, ALostServerIsCalledAgainAfterTheBackoffOfTheMonotonicClock) {
    start();
    int connection = 1;
    for (const TickStep& step : kSteps) {
        SCOPED_TRACE(step.name);
        server.dropClient();
        ASSERT_TRUE(eventually([&] { return !tnc->serverReady(); }, [&] { agw->upkeep(); }));
        stepTicks(step);
        EXPECT_FALSE(eventually([&] { return server.connections() > connection; }, [&] { agw->upkeep(); }, kQuietMs));
        EXPECT_GE(agw->millisecondsToNextEvent(), 800);
        clock.monotonic.advance(kOverOneSecond);
        // Dropping the client forces a new connection, which must go through the whole opening
        // exchange again under the next number.
        ++connection;
        EXPECT_TRUE(serverGot(connection, "RXGkm"));
        EXPECT_TRUE(eventually([&] { return tnc->serverReady(); }, [&] { agw->upkeep(); }));
        received();
    }
}

TEST_F(AgwTimersTest, AnUnansweredVersionRequestTimesOutOnTheMonotonicClock) {
    start();
    // Silence must be set before the drop, so that the version request on connection 2 is the one
    // left unanswered.
    server.setAnswer(FakeAgwServer::Answer::Silent);
    server.dropClient();
    ASSERT_TRUE(eventually([&] { return !tnc->serverReady(); }, [&] { agw->upkeep(); }));
    clock.monotonic.advance(kOverOneSecond);
    ASSERT_TRUE(serverGot(2, "R"));
    for (const TickStep& step : kSteps) {
        SCOPED_TRACE(step.name);
        stepTicks(step);
        EXPECT_FALSE(eventually([&] { return server.clientClosed(); }, [&] { agw->upkeep(); }, kQuietMs))
            << "the version request given up early";
        // The loop never advances the monotonic clock, so even after the third step nearly the
        // full three seconds must remain.
        EXPECT_GE(agw->millisecondsToNextEvent(), 2900);
    }
    clock.monotonic.advance(3000);
    EXPECT_TRUE(eventually([&] { return server.clientClosed(); }, [&] { agw->upkeep(); }));
    EXPECT_FALSE(tnc->serverReady());
}

TEST_F(AgwTimersTest, TheHeardListAgesOnTheMonotonicClock) {
    start();
    server.send('K', 0, "W2BBB", "CQ", "\0\x86\xa2\x40\x40\x40\x40\xe0\xae\x64\x84\x84\x84\x40\xe1\x03\xf0"s);
    uint8_t record[350];
    ASSERT_TRUE(eventually([&] { return agw->fetchMonitorFrame(kHostPort, record) != 0; }));
    // The ages run 2, 4, 6; the expected line has room for one digit, so a fifth step, at 10,
    // would need another format.
    int seconds = 0;
    for (const TickStep& step : kSteps) {
        SCOPED_TRACE(step.name);
        stepTicks(step);
        clock.monotonic.advance(2000);
        seconds += 2;
        send("MH\r");
        const std::string shown = received();
        const std::string line = "W2BBB     port 1  00:00:0" + std::to_string(seconds) + " ago  1 frame\r";
        EXPECT_NE(shown.find(line), std::string::npos) << shown;
    }
}

}  // namespace
