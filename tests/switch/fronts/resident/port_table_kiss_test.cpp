// The resident switch's host-port table over the real KISS backend and a
// stand-in TNC: a link whose program has gone keeps what the far station
// sends up to the table's bound and the backend's own, after which our
// link layer tells the far station it is busy (RNR); a program that claims
// the port again and takes the text makes it ready again (RR), and every
// byte taken arrives once, in order.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/switch/agw_tnc/fake_agw_server.h"
#include "tests/switch/link/link_rig.h"
#include "switch/fronts/daemon/port_table.h"
#include "tests/switch/radios/kiss/fake_kiss_server.h"
#include "switch/radios/kiss/kiss_factory.h"
#include "switch/station/station_switch.h"
#include "common/platform/memory_clock.h"
#include "common/platform/memory_monotonic_clock.h"

namespace kvx {
namespace {

using test::Bytes;
using test::frameFrom;
using kvxtest::eventually;

constexpr uint8_t kPort = 3;

class KissPortTable : public ::testing::Test {
protected:
    void SetUp() override {
        KissSettings s;
        s.callsign = test::callsign("W1AAA");
        s.link.version22 = false;  // the scripted far station speaks v2.0
        KissPortSettings p;
        p.host = "127.0.0.1";
        p.tcpPort = server.port();
        s.ports.push_back(p);
        s.openTimeoutMs = 500;
        kiss = makeKissSwitch(s, SwitchEnvironment{ticks, clock, true});
        table = std::make_unique<PortTable>(*kiss, clock);
        uint8_t signature[molt::kSignatureLength];
        ASSERT_TRUE(kiss->readSignature(0x7F, signature));
        claim(0);
    }
    void claim(int client) {
        PortTable::Owner o;
        o.client = client;
        std::snprintf(o.programId, sizeof o.programId, "moltterm");
        char why[128];
        ASSERT_TRUE(table->claim(kPort, o, why, sizeof why)) << why;
        table->setPortFlags(kPort, 2, kMonitorWanted);
    }
    // One pass of the switch's loop; with `reading`, the program takes all.
    void pass(bool reading) {
        kiss->upkeep();
        table->pump();
        if (!reading) return;
        auto m = std::make_unique<wire::Message>();
        while (table->next(kPort, *m))
            if (m->kind == wire::Kind::Data) {
                text.append(reinterpret_cast<const char*>(m->bytes), m->length);
                table->taken(kPort, m->length);
            }
    }
    std::string lastSent() {
        const auto frames = server.dataFrames();
        return frames.empty() ? "" : test::describe(frames.back().data(), frames.back().size());
    }
    bool sent(const std::string& what, bool reading) {
        return eventually([&] { return lastSent().rfind(what, 0) == 0; }, [&] { pass(reading); });
    }
    void send(const std::string& line) {
        table->sendData(kPort, reinterpret_cast<const uint8_t*>(line.data()), static_cast<uint16_t>(line.size()));
    }

    molt::MemoryClock ticks;
    molt::MemoryMonotonicClock clock;
    kvxtest::FakeKissServer server;
    std::unique_ptr<StationSwitch> kiss;
    std::unique_ptr<PortTable> table;
    std::string text;
};

TEST_F(KissPortTable, ALinkLeftByItsProgramSaysBusyAtTheBoundAndReadyOnceTakenAgain) {
    ASSERT_TRUE(eventually([&] { return text.find("KVX switch W1AAA") != std::string::npos; }, [&] { pass(true); }));
    send("C W2BBB\r");
    ASSERT_TRUE(sent("SABM C P", true));
    server.sendFrame(frameFrom("UA R F"));
    ASSERT_TRUE(eventually([&] { return text.find("*** CONNECTED to W2BBB\r") != std::string::npos; },
                           [&] { pass(true); }));
    text.clear();
    table->release(kPort, 0);
    ASSERT_TRUE(table->at(kPort).attached) << "the link stays for the next program";

    // The far station sends while nobody reads, until it is told busy.
    std::string far;
    for (int i = 0; i < 200 && lastSent().rfind("RNR", 0) != 0; ++i) {
        Bytes block(200, static_cast<uint8_t>('a' + i % 26));
        server.sendFrame(frameFrom("I s" + std::to_string(i % 8) + " r0 C", "W2BBB", "W1AAA", block));
        far.append(block.begin(), block.end());
        eventually([] { return false; }, [&] { pass(false); }, 5);
    }
    ASSERT_TRUE(sent("RNR", false)) << "busy once both bounds are full: " << lastSent();
    EXPECT_GE(far.size(), PortTable::kKeptBytes + HostPorts::kReceiveSize - HostPorts::kBusyBelow - 2 * 200);
    EXPECT_EQ(kiss->droppedBytes(1), 0u);

    // A program claims the port and takes the text: ready again.
    claim(1);
    ASSERT_TRUE(sent("RR", true)) << lastSent();
    for (int i = 0; i < 20; ++i) pass(true);
    EXPECT_GE(text.size() + 2 * 200, far.size()) << "all but what came once busy was said";
    EXPECT_EQ(far.compare(0, text.size(), text), 0) << "what was kept arrives once and in order";
    const molt::SwitchLosses lost = kiss->takeLosses(kPort);
    EXPECT_EQ(lost.receivedBytes, 0u);
}

}  // namespace
}  // namespace kvx
