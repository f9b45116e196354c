// One station from one settings file with a KISS TNC on radio port 1 and
// an AXUDP link on radio port 2: PORTS lists both, a frame from the AXUDP
// peer reaches the monitor and the heard list with its port, and a connect
// on port 2 goes out as a datagram, not to the TNC, and comes up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/platform/memory_clock.h"
#include "common/platform/memory_monotonic_clock.h"
#include "switch/radios/axudp/axudp_codec.h"
#include "switch/radios/kiss/kiss_factory.h"
#include "switch/station/station_switch.h"
#include "tests/support/loopback_tcp.h"
#include "tests/switch/agw_tnc/fake_agw_server.h"
#include "tests/switch/link/link_rig.h"
#include "tests/switch/radios/axudp/udp_peer.h"
#include "tests/switch/radios/kiss/fake_kiss_server.h"

namespace {

using kvx::test::Bytes;
using kvx::test::frameFrom;
using kvxtest::eventually;

constexpr uint8_t kHostPort = 1;

Bytes datagramOf(const Bytes& frame) {
    Bytes out(kvx::axudp::kMaxDatagram);
    out.resize(kvx::axudp::encode(frame.data(), frame.size(), out.data(), out.size()));
    return out;
}

class AxudpMixedStationTest : public ::testing::Test {
protected:
    void SetUp() override {
        const int held = kvxtest::bindLoopback(udpPort, SOCK_DGRAM);
        ::close(held);
        const std::string text = "backend = \"kiss\"\ncallsign = \"W1AAA\"\n"
                                 "[[kiss.port]]\ntcp = \"127.0.0.1:" + std::to_string(tnc.port()) + "\"\n"
                                 "[[kiss.port]]\nudp = \"127.0.0.1:" + std::to_string(udpPort) + "\"\n"
                                 "peers = { W2BBB = \"127.0.0.1:" + std::to_string(far.port()) + "\" }\n";
        kvx::SwitchSettings settings;
        kvx::KissSettings kiss;
        std::string error;
        ASSERT_TRUE(kvx::parseSettings(text, "kvxswitch.toml", settings, error)) << error;
        ASSERT_TRUE(kvx::readKissSettings(settings, kiss, error)) << error;
        kiss.link.version22 = false;  // the scripted far stations speak v2.0
        host = kvx::makeKissSwitch(kiss, kvx::SwitchEnvironment{ticks, clock, false});
        uint8_t signature[5];
        ASSERT_TRUE(host->readSignature(kiss.interrupt, signature));
        host->setPortFlags(kHostPort, 2, 0x80);
    }
    void take() {
        uint8_t buffer[350];
        for (uint16_t n; (n = host->receiveData(kHostPort, buffer, sizeof buffer)) != 0;)
            received.append(reinterpret_cast<char*>(buffer), n);
        while (host->fetchMonitorFrame(kHostPort, buffer) != 0) records.emplace_back(buffer, buffer + 350);
    }
    bool receivedHas(const std::string& s) {
        return eventually([&] { return received.find(s) != std::string::npos; }, [&] { take(); });
    }
    void type(const std::string& line) {
        host->sendData(kHostPort, reinterpret_cast<const uint8_t*>(line.data()), static_cast<uint16_t>(line.size()));
        take();
    }

    molt::MemoryClock ticks;
    molt::MemoryMonotonicClock clock;
    kvxtest::FakeKissServer tnc;
    kvxtest::UdpPeer far;
    uint16_t udpPort = 0;
    std::unique_ptr<kvx::StationSwitch> host;
    std::string received;
    std::vector<Bytes> records;
};

TEST_F(AxudpMixedStationTest, ATncAndAnAxudpLinkOnOneStation) {
    type("P\r");
    EXPECT_TRUE(receivedHas(" 1  KISS 127.0.0.1:" + std::to_string(tnc.port()) + "\r"));
    EXPECT_TRUE(receivedHas(" 2  AXUDP 127.0.0.1:" + std::to_string(udpPort) + "\r"));

    const Bytes ui = frameFrom("UI C", "W2BBB", "CQ", Bytes{'h', 'e', 'y'});
    const size_t before = records.size();
    far.sendTo(udpPort, datagramOf(ui));
    ASSERT_TRUE(eventually([&] { return records.size() > before; }, [&] { take(); }));
    const Bytes& r = records.back();
    EXPECT_EQ(r[2], 2) << "the radio port of the record";
    EXPECT_EQ(Bytes(r.begin() + 5, r.begin() + 5 + static_cast<long>(ui.size())), ui);
    type("MH\r");
    EXPECT_TRUE(receivedHas("W2BBB     port 2"));

    received.clear();
    type("C 2 W2BBB\r");
    Bytes got;
    ASSERT_TRUE(far.receive(got));
    ASSERT_EQ(kvx::axudp::check(got.data(), got.size()), kvx::axudp::Check::Good);
    EXPECT_EQ(kvx::test::describe(got.data(), got.size() - 2), "SABM C P");
    far.sendTo(udpPort, datagramOf(frameFrom("UA R F")));
    EXPECT_TRUE(receivedHas("*** CONNECTED to W2BBB\r"));
    EXPECT_TRUE(tnc.dataFrames().empty()) << "a frame for the AXUDP port went to the TNC";
}

}  // namespace
