// Two stations linked over AXUDP through a relay on loopback that drops a
// tenth of the datagrams each way: a host port on each holds a link made
// by our data link, 100,000 bytes go one way and 30,000 the other at the
// same time, every byte arrives in order, and the heard list and PORTS of
// each side show the other. The links' timers run on a hand-moved clock
// that jumps to the next timer whenever nothing is on its way; only the
// sockets are waited for, each wait with a deadline.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "common/platform/memory_clock.h"
#include "common/platform/memory_monotonic_clock.h"
#include "tests/switch/radios/axudp/lossy_relay.h"
#include "tests/switch/radios/axudp/station_side.h"

namespace {

using kvxtest::axudpStation;
using kvxtest::axudpTextOf;
using Side = kvxtest::StationSide;
constexpr uint8_t kHostPort = Side::kHostPort;

class AxudpLinkTest : public ::testing::Test {
protected:
    AxudpLinkTest()
        : relay(10, 20270104),
          a(axudpStation("W1AAA", 0, "W2BBB", relay.forA().port()), ticks, clock),
          b(axudpStation("W2BBB", 0, "W1AAA", relay.forB().port()), ticks, clock) {
        clock.ms = 5000;
    }

    void start() {
        ASSERT_TRUE(a.start());
        ASSERT_TRUE(b.start());
        ASSERT_NE(a.axudp(), nullptr);
        ASSERT_NE(b.axudp(), nullptr);
        relay.connect(a.axudp()->boundPort(), b.axudp()->boundPort());
    }
    // One pass of both stations' loops; when nothing came, the clock goes
    // on to the next timer.
    void pass() {
        a.take();
        b.take();
        if (relay.pump() > 0) return;
        int fds[6];
        int n = a.host->descriptors(fds, 2);
        n += b.host->descriptors(fds + n, 2);
        fds[n++] = relay.forA().fd();
        fds[n++] = relay.forB().fd();
        pollfd p[6];
        for (int i = 0; i < n; ++i) p[i] = {fds[i], POLLIN, 0};
        if (::poll(p, static_cast<nfds_t>(n), 1) > 0) return;
        int next = a.host->millisecondsToNextEvent();
        const int other = b.host->millisecondsToNextEvent();
        if (next < 0 || (other >= 0 && other < next)) next = other;
        clock.advance(static_cast<uint64_t>(next < 1 ? 1 : next));
        ticks.ticks += 1;
    }
    bool until(const std::function<bool()>& done, int seconds = 120) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pass();
        }
        return true;
    }

    molt::MemoryClock ticks;
    molt::MemoryMonotonicClock clock;
    kvxtest::LossyRelay relay;
    Side a, b;
};

TEST_F(AxudpLinkTest, AQsoBothWaysOverALossyLinkArrivesByteForByte) {
    start();
    const std::string toB = axudpTextOf(100000, 1), toA = axudpTextOf(30000, 2);
    a.type("C W2BBB\r");
    const std::string upAtA = "*** CONNECTED to W2BBB\r", upAtB = "*** CONNECTED to W1AAA\r";
    ASSERT_TRUE(until([&] {
        return a.has(upAtA) && b.has(upAtB);
    })) << "A: " << a.received << "\nB: " << b.received;

    constexpr size_t kAhead = 8000;
    ASSERT_TRUE(until([&] {
        a.feed(toB, b.dataReceived(upAtB), kAhead);
        b.feed(toA, a.dataReceived(upAtA), kAhead);
        return b.dataReceived(upAtB) >= toB.size() && a.dataReceived(upAtA) >= toA.size();
    })) << "B has " << b.dataReceived(upAtB) << ", A has " << a.dataReceived(upAtA);
    EXPECT_EQ(b.dataAfter(upAtB), toB);
    EXPECT_EQ(a.dataAfter(upAtA), toA);
    EXPECT_EQ(a.host->droppedBytes(kHostPort), 0u);
    EXPECT_EQ(b.host->droppedBytes(kHostPort), 0u);

    // The relay did drop about a tenth; the stations dropped nothing of
    // their own.
    const double lost = static_cast<double>(relay.dropped()) / static_cast<double>(relay.dropped() + relay.passed());
    EXPECT_GT(lost, 0.07);
    EXPECT_LT(lost, 0.13);
    EXPECT_EQ(a.axudp()->axudpCounts().dropped(), 0u);
    EXPECT_EQ(b.axudp()->axudpCounts().dropped(), 0u);

    a.host->sessionRequest(kHostPort, 2);
    ASSERT_TRUE(until([&] { return b.has("*** DISCONNECTED from W1AAA\r"); }));
    b.received.clear();
    b.type("MH\r");
    ASSERT_TRUE(until([&] { return b.has("W1AAA"); }, 10)) << b.received;
    b.received.clear();
    b.type("P\r");
    ASSERT_TRUE(until([&] { return b.has("AXUDP 127.0.0.1:0"); }, 10))
        << b.received;
}

}  // namespace
