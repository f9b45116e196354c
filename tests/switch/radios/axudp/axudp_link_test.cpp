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
#include "switch/radios/axudp/axudp_port.h"
#include "switch/radios/kiss/kiss_factory.h"
#include "switch/station/station_switch.h"
#include "tests/switch/link/link_rig.h"
#include "tests/switch/radios/axudp/lossy_relay.h"

namespace {

constexpr uint8_t kInterrupt = 0x7F;
constexpr uint8_t kHostPort = 1;

kvx::KissSettings stationOn(const char* call, const char* peerCall, uint16_t relayPort) {
    kvx::KissSettings s;
    s.callsign = kvx::test::callsign(call);
    kvx::KissPortSettings p;
    p.kind = kvx::KissPortSettings::Kind::Udp;
    p.udp.listenHost = "127.0.0.1";
    p.udp.listenPort = 0;
    kvx::AxudpPeerSettings peer;
    peer.call = kvx::test::callsign(peerCall);
    peer.host = "127.0.0.1";
    peer.port = relayPort;
    p.udp.peers.push_back(peer);
    s.ports.push_back(p);
    return s;
}

// Printable lines that never repeat within the text, so that a lost,
// doubled or reordered piece shows.
std::string textOf(size_t length, unsigned seed) {
    std::string t;
    for (unsigned line = 0; t.size() < length; ++line) {
        t += std::to_string(seed) + ":" + std::to_string(line) + " ";
        for (unsigned i = 0; i < 40 + line % 37; ++i) t += static_cast<char>('!' + (seed + line * 7 + i * 13) % 94);
        t += '\r';
    }
    t.resize(length);
    return t;
}

struct Side {
    Side(const kvx::KissSettings& s, molt::MemoryClock& ticks, molt::MemoryMonotonicClock& clock)
        : host(kvx::makeKissSwitch(s, kvx::SwitchEnvironment{ticks, clock, false})) {}

    const kvx::AxudpPort& radio() { return dynamic_cast<const kvx::AxudpPort&>(*host->station().radio(1)); }
    void take() {
        uint8_t buffer[350];
        for (uint16_t n; (n = host->receiveData(kHostPort, buffer, sizeof buffer)) != 0;)
            received.append(reinterpret_cast<char*>(buffer), n);
    }
    void type(const std::string& line) {
        host->sendData(kHostPort, reinterpret_cast<const uint8_t*>(line.data()), static_cast<uint16_t>(line.size()));
    }
    // Hands the host port the next piece while the far side is at most
    // `ahead` bytes behind, so that its queue is never overrun.
    void feed(const std::string& text, size_t farHas, size_t ahead) {
        while (sent < text.size() && sent - farHas < ahead) {
            const size_t n = std::min<size_t>(text.size() - sent, 1000);
            host->sendData(kHostPort, reinterpret_cast<const uint8_t*>(text.data() + sent), static_cast<uint16_t>(n));
            sent += n;
        }
    }
    // What came after the line that says the link is up.
    size_t dataReceived(const std::string& connected) const {
        const size_t at = received.find(connected);
        return at == std::string::npos ? 0 : received.size() - at - connected.size();
    }

    std::unique_ptr<kvx::StationSwitch> host;
    std::string received;
    size_t sent = 0;
};

class AxudpLinkTest : public ::testing::Test {
protected:
    AxudpLinkTest()
        : relay(10, 20270104),
          a(stationOn("W1AAA", "W2BBB", relay.forA().port()), ticks, clock),
          b(stationOn("W2BBB", "W1AAA", relay.forB().port()), ticks, clock) {
        clock.ms = 5000;
    }

    void start() {
        uint8_t signature[5];
        ASSERT_TRUE(a.host->readSignature(kInterrupt, signature));
        ASSERT_TRUE(b.host->readSignature(kInterrupt, signature));
        a.host->setPortFlags(kHostPort, 2, 0);
        b.host->setPortFlags(kHostPort, 2, 0);
        relay.connect(a.radio().boundPort(), b.radio().boundPort());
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
    const std::string toB = textOf(100000, 1), toA = textOf(30000, 2);
    a.type("C W2BBB\r");
    const std::string upAtA = "*** CONNECTED to W2BBB\r", upAtB = "*** CONNECTED to W1AAA\r";
    ASSERT_TRUE(until([&] {
        return a.received.find(upAtA) != std::string::npos && b.received.find(upAtB) != std::string::npos;
    })) << "A: " << a.received << "\nB: " << b.received;

    constexpr size_t kAhead = 8000;
    ASSERT_TRUE(until([&] {
        a.feed(toB, b.dataReceived(upAtB), kAhead);
        b.feed(toA, a.dataReceived(upAtA), kAhead);
        return b.dataReceived(upAtB) >= toB.size() && a.dataReceived(upAtA) >= toA.size();
    })) << "B has " << b.dataReceived(upAtB) << ", A has " << a.dataReceived(upAtA);
    EXPECT_EQ(b.received.substr(b.received.find(upAtB) + upAtB.size()), toB);
    EXPECT_EQ(a.received.substr(a.received.find(upAtA) + upAtA.size()), toA);
    EXPECT_EQ(a.host->droppedBytes(kHostPort), 0u);
    EXPECT_EQ(b.host->droppedBytes(kHostPort), 0u);

    // The relay did drop about a tenth; the stations dropped nothing of
    // their own.
    const double lost = static_cast<double>(relay.dropped()) / static_cast<double>(relay.dropped() + relay.passed());
    EXPECT_GT(lost, 0.07);
    EXPECT_LT(lost, 0.13);
    EXPECT_EQ(a.radio().axudpCounts().dropped(), 0u);
    EXPECT_EQ(b.radio().axudpCounts().dropped(), 0u);

    a.host->sessionRequest(kHostPort, 2);
    ASSERT_TRUE(until([&] { return b.received.find("*** DISCONNECTED from W1AAA\r") != std::string::npos; }));
    b.received.clear();
    b.type("MH\r");
    ASSERT_TRUE(until([&] { return b.received.find("W1AAA") != std::string::npos; }, 10)) << b.received;
    b.received.clear();
    b.type("P\r");
    ASSERT_TRUE(until([&] { return b.received.find("AXUDP 127.0.0.1:0") != std::string::npos; }, 10))
        << b.received;
}

}  // namespace
