// Sessions with the built-in simulator, scripted against a clock moved by
// hand: the node, the board, the echo station, connects that fail, the state
// the terminal reads, and the same session again from the same seed.
#include <gtest/gtest.h>

#include <string>

#include "switch/radios/sim/sim_stations.h"
#include "tests/switch/radios/sim/sim_rig.h"

namespace kvx::test {
namespace {

constexpr double kTicksPerSecond = 18.2;

TEST(SimPresence, TheSignatureIsOnlyAtTheConfiguredInterrupt) {
    molt::MemoryClock clock;
    molt::MemoryMonotonicClock monotonic;
    auto owned = makeSimSwitch(0x60, call("N0CALL"), SimRig::quiet(), {clock, monotonic});
    StationSwitch& sim = *owned;
    const struct {
        uint8_t vector;
        bool present;
    } cases[] = {{0x60, true}, {0x7F, false}, {0x00, false}, {0x61, false}, {0xFF, false}};
    for (const auto& c : cases) {
        uint8_t out[5] = {};
        EXPECT_EQ(sim.readSignature(c.vector, out), c.present) << int(c.vector);
        if (c.present) {
            EXPECT_EQ(std::string(out, out + 5), "ZELKA");
        }
    }
}

// The stamps' count goes on across midnight and steps back with the clock
// (the end of summer time, an NTP step), across midnight too.
TEST(SimClock, CountsOnAcrossMidnightStepsBackWithTheClockAndConvertsTicks) {
    molt::MemoryClock daily;
    daily.ticks = molt::kTicksPerDay - 2;
    SimClock clock(daily);
    constexpr uint64_t kDay = molt::kTicksPerDay;
    const struct {
        uint32_t reading;
        uint64_t now;
    } readings[] = {
        {molt::kTicksPerDay - 2, kDay + kDay - 2},  // a day in: room for a step back
        {molt::kTicksPerDay - 1, 2 * kDay - 1},
        {3, 2 * kDay + 3},
        {3, 2 * kDay + 3},
        {100, 2 * kDay + 100},
        {99, 2 * kDay + 99},                         // 55 ms back
        {molt::kTicksPerDay - 5, kDay + kDay - 5},  // back across midnight
        {10, 2 * kDay + 10},                        // and on across it again
        {molt::kTicksPerDay / 2 + 20, kDay + kDay / 2 + 20},  // more than half a day on: back over midnight
    };
    for (const auto& r : readings) {
        daily.ticks = r.reading;
        EXPECT_EQ(clock.now(), r.now) << r.reading;
        EXPECT_EQ(SimClock::stamp(r.now), static_cast<uint16_t>(r.reading));
    }
    EXPECT_EQ(SimClock::ticksFromMilliseconds(0), 0u);
    EXPECT_EQ(SimClock::ticksFromMilliseconds(1000), 19u);  // 18.2 ticks, rounded up
    EXPECT_EQ(SimClock::millisecondsFromTicks(1), 55u);
    EXPECT_EQ(SimClock::millisecondsFromTicks(18), 989u);

    SimRig rig(SimRig::quiet(), molt::kTicksPerDay - 5);
    rig.start();
    rig.send("C W1BBS");
    ASSERT_TRUE(rig.runUntil("*** CONNECTED to W1BBS\r", 5));
    ASSERT_GE(rig.records.size(), 2u);
    EXPECT_EQ(molt::readLittle16(&rig.records[1][molt::record::kTickStamp]), rig.ticks());  // the UA, after midnight
    EXPECT_LT(rig.ticks(), 50u);
}

TEST(SimSession, ConnectsToTheBoardReadsAMessageAndIsSentAwayOnB) {
    SimRig rig;
    rig.start();
    EXPECT_EQ(rig.received, "KVX switch N0CALL - H for help\r");  // once, for two SetPortFlags
    molt::SessionInfo info;
    EXPECT_EQ(rig.sessionCallsign(info), "          ");
    EXPECT_EQ(info.ax, 0);

    rig.send("c w1bbs");
    molt::SwitchState state = rig.sim.getState(1);
    EXPECT_NE(state.dx, 0);
    EXPECT_EQ(state.cx, 1);  // connecting
    EXPECT_EQ(rig.sessionCallsign(info), "W1BBS     ");
    EXPECT_EQ(info.ax, 0x0101);  // AH connecting, AL radio port 1
    rig.sim.ackState(1);
    EXPECT_EQ(rig.sim.getState(1).dx, 0);

    const uint32_t sent = rig.ticks();
    ASSERT_TRUE(rig.runUntil("*** CONNECTED to W1BBS\r", 5));
    // The SABM out and the UA back, each delay_ms on the air.
    const double delay = (rig.deliveryTicks.back() - sent) / kTicksPerSecond;
    EXPECT_GE(delay, 2 * SimSettings{}.delayMs / 1000.0);
    EXPECT_LE(delay, 2.1);
    state = rig.sim.getState(1);
    EXPECT_NE(state.dx, 0);
    EXPECT_EQ(state.cx, 2);
    rig.sessionCallsign(info);
    EXPECT_EQ(info.ax >> 8, 2);
    rig.sim.ackState(1);
    ASSERT_TRUE(rig.runUntil("W1BBS> ", 2));
    EXPECT_NE(rig.received.find("Welcome to the W1BBS message board, N0CALL.\r"), std::string::npos);

    rig.received.clear();
    rig.send("R 3");
    rig.sessionCallsign(info);
    EXPECT_EQ(info.bx, 1);  // one frame not yet acknowledged
    ASSERT_TRUE(rig.runUntil("[End of message #3]\rW1BBS> ", 4));
    EXPECT_EQ(rig.received.rfind("Msg #3 from N1QRP to ALL, 09-Mar\rSubject: Swap meet Saturday\r\r", 0), 0u);
    rig.sessionCallsign(info);
    EXPECT_EQ(info.bx, 0);

    rig.received.clear();
    rig.send("l");
    ASSERT_TRUE(rig.runUntil("W1BBS> ", 4));
    EXPECT_NE(rig.received.find("   3  100 ALL    N1QRP  09-Mar Swap meet Saturday\r"), std::string::npos);
    EXPECT_EQ(rig.sim.getState(1).dx, 0);

    rig.received.clear();
    rig.send("B");
    ASSERT_TRUE(rig.runUntil("*** DISCONNECTED from W1BBS\r", 5));
    EXPECT_EQ(rig.received, "73 de W1BBS, goodbye N0CALL\r*** DISCONNECTED from W1BBS\r");
    state = rig.sim.getState(1);
    EXPECT_NE(state.dx, 0);
    EXPECT_EQ(state.cx, 0);
    EXPECT_EQ(rig.sessionCallsign(info), "          ");
    EXPECT_EQ(info.ax | info.bx | info.cx | info.dx, 0);

    // Back at the node: lines are commands again.
    rig.received.clear();
    rig.send("XX");
    EXPECT_EQ(rig.received, "Unknown command XX, H for help\r");
}

TEST(SimSession, EscapeDisconnectsAfterTheFarStationAnswers) {
    SimRig rig;
    rig.start();
    rig.send("C W1ECHO");
    ASSERT_TRUE(rig.runUntil("every line comes back\r", 5));
    rig.sim.ackState(1);

    rig.sim.sessionRequest(1, 2);
    molt::SwitchState state = rig.sim.getState(1);
    EXPECT_NE(state.dx, 0);
    EXPECT_EQ(state.cx, 3);  // disconnecting
    rig.sim.ackState(1);
    rig.send("lost on the way");  // nothing goes out on a closing link
    ASSERT_TRUE(rig.runUntil("*** DISCONNECTED from W1ECHO\r", 5));
    EXPECT_EQ(rig.received.find("lost on the way"), std::string::npos);
    state = rig.sim.getState(1);
    EXPECT_NE(state.dx, 0);
    EXPECT_EQ(state.cx, 0);

    // ESC with no link changes nothing.
    rig.sim.ackState(1);
    rig.sim.sessionRequest(1, 2);
    EXPECT_EQ(rig.sim.getState(1).dx, 0);
}

TEST(SimSession, AConnectWithNoAnswerRetriesAndFails) {
    SimSettings v20 = SimRig::quiet();
    v20.version22 = false;  // every call frame reads <C C P> on the monitor
    SimRig rig(v20);
    rig.start();
    rig.send("C W9XYZ");
    rig.sim.ackState(1);
    rig.run(15);
    EXPECT_EQ(rig.received.find("Failure"), std::string::npos);
    molt::SessionInfo info;
    rig.sessionCallsign(info);
    EXPECT_GE(info.cx, 2);  // retries so far, T1 backing off
    EXPECT_EQ(rig.sim.getState(1).cx, 1);

    rig.send("C W1BBS");  // one link at a time
    EXPECT_NE(rig.received.find("Link in use, D ends it\r"), std::string::npos);

    // N2 retries, each after a longer T1, then the failure.
    const int retries = ax25::LinkSettings{}.retries;
    ASSERT_TRUE(rig.runUntil("*** Failure with W9XYZ\r", 12.0 * retries));
    const molt::SwitchState state = rig.sim.getState(1);
    EXPECT_NE(state.dx, 0);
    EXPECT_EQ(state.cx, 0);
    const std::string sabm = "T N0CALL>W9XYZ Port=1 <C C P>\n";
    size_t sent = 0;
    for (size_t at = 0; (at = rig.monitorText.text.find(sabm, at)) != std::string::npos; at += sabm.size()) ++sent;
    EXPECT_EQ(sent, static_cast<size_t>(retries) + 1);
    EXPECT_EQ(std::count(rig.monitorText.text.begin(), rig.monitorText.text.end(), '\n'),
              static_cast<long>(sent)) << "nothing but the SABMs: nobody answers";
}

TEST(SimSession, TheNodeCancelsAConnectInProgress) {
    SimRig rig;
    rig.start();
    rig.send("C 2 W9XYZ");
    rig.sim.ackState(1);
    rig.run(2);
    rig.send("D");
    const molt::SwitchState state = rig.sim.getState(1);
    EXPECT_NE(state.dx, 0);
    EXPECT_EQ(state.cx, 0);
    rig.run(20);
    EXPECT_EQ(rig.received.find("Failure"), std::string::npos);
    EXPECT_NE(rig.monitorText.text.find("T N0CALL>W9XYZ Port=2 <D C P>\n"), std::string::npos);
}

TEST(SimSession, NoDeliveryOfFarStationDataBeginsLikeARawRecord) {
    SimRig rig;
    rig.start();
    rig.send("C W1ECHO");
    ASSERT_TRUE(rig.runUntil("every line comes back\r", 5));
    rig.received.clear();
    rig.deliveries.clear();
    rig.send("\xAA\xAA\xAAok");
    ASSERT_TRUE(rig.runUntil("ok\r", 4));
    EXPECT_EQ(rig.received, "\xAA\xAA\xAAok\r");
    for (const auto& d : rig.deliveries)
        EXPECT_FALSE(d.size() >= 2 && d[0] == 0xAA && d[1] == 0xAA);
}

TEST(SimSession, F4DeliversAStationStatusRecordAtTheNextReceive) {
    SimRig rig;
    rig.start();
    rig.deliveries.clear();
    rig.sim.f4Request(1, 1);  // only the value 2 asks for it
    rig.take();
    EXPECT_TRUE(rig.deliveries.empty());

    rig.send("C W1ECHO");
    rig.sim.f4Request(1, 2);
    EXPECT_TRUE(rig.sim.deliveryPending());
    uint8_t buffer[350];
    std::fill(buffer, buffer + 350, 0x55);
    ASSERT_EQ(rig.sim.receiveData(1, buffer, sizeof buffer), 200);
    EXPECT_EQ(buffer[0], 0xAA);
    EXPECT_EQ(buffer[1], 0xAA);
    EXPECT_EQ(buffer[2] | buffer[3] << 8, 0);  // no frame heard yet
    const std::string status(reinterpret_cast<const char*>(buffer + 4));
    EXPECT_EQ(status, "KVX switch N0CALL, host port 1: connecting to W1ECHO, radio port 1; frames heard 0, sent 1");
    EXPECT_EQ(buffer[199], 0);
    EXPECT_EQ(rig.sim.receiveData(1, buffer, sizeof buffer), 0);
}

TEST(SimSession, MonitorRecordsComeOnlyAfterTheyAreAskedFor) {
    SimSettings busy;
    busy.monitorRate = 5;
    SimRig rig(busy);
    rig.sim.setPortFlags(1, 2, 0);
    rig.run(5);
    EXPECT_TRUE(rig.records.empty());
    rig.start();
    rig.run(5);
    EXPECT_GT(rig.records.size(), 5u);
    const size_t seen = rig.records.size();
    EXPECT_EQ(rig.sim.setPortFlags(1, 0, 0), 0);  // the terminal's last request
    rig.run(5);
    EXPECT_EQ(rig.records.size(), seen);
}

TEST(SimSession, TheLoopSleepsUntilTheNextEventAndNoLonger) {
    SimRig rig;
    rig.start();
    EXPECT_EQ(rig.sim.millisecondsToNextEvent(), -1);
    EXPECT_FALSE(rig.sim.deliveryPending());
    rig.send("C W1BBS");
    EXPECT_FALSE(rig.sim.deliveryPending());
    // Event by event, each at the moment it said, until the UA is heard:
    // a millisecond before each, nothing has happened. One that is due now
    // runs at the next request of the loop's pass.
    int events = 0;
    uint64_t waited = 0;
    while (!rig.sim.deliveryPending() && events < 20) {
        const int ms = rig.sim.millisecondsToNextEvent();
        ASSERT_GE(ms, 0);
        if (ms == 0) {
            rig.sim.getState(1);
            ++events;
            continue;
        }
        rig.advanceMilliseconds(static_cast<uint64_t>(ms) - 1);
        EXPECT_FALSE(rig.sim.deliveryPending());
        EXPECT_EQ(rig.sim.millisecondsToNextEvent(), 1);
        rig.advanceMilliseconds(1);
        waited += static_cast<uint64_t>(ms);
        ++events;
    }
    EXPECT_TRUE(rig.sim.deliveryPending());
    EXPECT_GE(events, 2) << "the SABM reaches the board, then the UA reaches us";
    EXPECT_GE(waited, 2u * SimSettings{}.delayMs);
    EXPECT_LE(waited, 2000u);
}

}  // namespace
}  // namespace kvx::test

namespace kvx::test {
namespace {

// Frames lost on the air are sent again by the two link layers: the
// session the terminal sees is byte for byte the board's, whatever the
// channel did to it.
TEST(SimSession, ALossyChannelStillCarriesTheBoardSessionExactly) {
    struct Case {
        const char* name;
        double loss;
        uint32_t bitRate;
        const char* connect;
        bool version22;
    };
    const Case cases[] = {
        {"a fifth of the frames lost", 0.2, 9600, "C W1BBS", false},
        {"a fifth lost at 1200 bd through a digipeater", 0.2, 1200, "C 3 W1BBS VIA W1HIL", false},
        {"v2.2, a fifth of the frames lost", 0.2, 9600, "C W1BBS", true},
        {"v2.2, a fifth lost at 1200 bd through a digipeater", 0.2, 1200, "C 3 W1BBS VIA W1HIL", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimSettings settings = SimRig::quiet();
        settings.loss = c.loss;
        settings.bitRate = c.bitRate;
        settings.version22 = c.version22;
        SimRig rig(settings);
        rig.start();
        rig.received.clear();

        const Callsign board = call("W1BBS"), station = call("N0CALL");
        StationReply greeting, message, bye;
        stationGreeting({StationKind::Board, board, station}, greeting);
        stationAnswer({StationKind::Board, board, station}, "R 3", message);
        stationAnswer({StationKind::Board, board, station}, "B", bye);
        const std::string expected = "*** CONNECTED to W1BBS\r" + std::string(greeting.text, greeting.length) +
                                     std::string(message.text, message.length) +
                                     std::string(bye.text, bye.length) + "*** DISCONNECTED from W1BBS\r";

        rig.send(c.connect);
        ASSERT_TRUE(rig.runUntil("W1BBS> ", 120)) << rig.received;
        rig.send("R 3");
        ASSERT_TRUE(rig.runUntil("[End of message #3]\rW1BBS> ", 120)) << rig.received;
        rig.send("B");
        ASSERT_TRUE(rig.runUntil("*** DISCONNECTED from W1BBS\r", 120)) << rig.received;
        EXPECT_EQ(rig.received, expected);
        EXPECT_EQ(rig.sim.droppedBytes(rig.port), 0u);
        // Frames were lost, and sent again (as the monitor reads modulo-8 frames).
        if (c.version22) continue;
        size_t retransmitted = 0;
        for (size_t at = 0; (at = rig.monitorText.text.find("<RR C P", at)) != std::string::npos; ++at) ++retransmitted;
        for (size_t at = 0; (at = rig.monitorText.text.find("<REJ", at)) != std::string::npos; ++at) ++retransmitted;
        EXPECT_GT(retransmitted, 0u) << "no poll or reject: nothing was lost?\n" << rig.monitorText.text;
    }
}

}  // namespace
}  // namespace kvx::test

namespace kvx::test {
namespace {

// A second host port's connect to a station the first has a link to, from
// the same callsign on the same radio port, is refused with what to do;
// once the first link has ended, it goes through.
TEST(SimSession, ASecondLinkToTheSameStationIsRefusedUntilTheFirstEnds) {
    SimRig rig;
    rig.start();
    rig.send("C W1ECHO");
    ASSERT_TRUE(rig.runUntil("every line comes back\r", 5));

    // A second terminal, on host port 2.
    constexpr uint8_t kSecond = 2;
    std::string second;
    const auto take = [&] {
        uint8_t buffer[molt::kSwitchBufferSize];
        while (const uint16_t n = rig.sim.receiveData(kSecond, buffer, sizeof buffer))
            second.append(reinterpret_cast<const char*>(buffer), n);
    };
    const auto type = [&](const std::string& line) {
        const std::string text = line + "\r";
        rig.sim.sendData(kSecond, reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint16_t>(text.size()));
        take();
    };
    rig.sim.setPortFlags(kSecond, 2, 0);
    type("C W1ECHO");
    EXPECT_EQ(second, "KVX switch N0CALL - H for help\r"
                      "*** Already connected to W1ECHO on another host port: end that link first\r");
    EXPECT_EQ(rig.sim.getState(kSecond).cx, 0);

    // Once the first has ended, the second goes through.
    rig.sim.sessionRequest(rig.port, 2);
    ASSERT_TRUE(rig.runUntil("*** DISCONNECTED from W1ECHO\r", 10));
    second.clear();
    type("C W1ECHO");
    for (int i = 0; i < 200 && second.find("every line comes back\r") == std::string::npos; ++i) {
        rig.tick();
        take();
    }
    EXPECT_EQ(second.rfind("*** CONNECTED to W1ECHO\r", 0), 0u) << second;
}

}  // namespace
}  // namespace kvx::test
