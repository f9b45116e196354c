// The AGW backend under the resident switch's host ports: a program leaves
// its port with the link up, what its far station sends meanwhile is kept
// for it, the other port's terminal goes on undisturbed (the left port's
// monitoring is off, so its records hold nobody up), and the program that
// claims the port again finds the link and the text.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/switch/agw_tnc/agw_switch_rig.h"
#include "switch/fronts/daemon/port_table.h"

namespace {

using namespace agwtest;

constexpr uint8_t kSecondPort = 2;

class AgwResidentTest : public AgwSwitchTest {
protected:
    void SetUp() override {
        AgwSwitchTest::SetUp();
        table = std::make_unique<kvx::PortTable>(*agw, clock.monotonic);
    }
    void claim(uint8_t port, int client) {
        kvx::PortTable::Owner o;
        o.client = client;
        o.pid = 100 + client;
        char why[128];
        ASSERT_TRUE(table->claim(port, o, why, sizeof why)) << why;
        table->setPortFlags(port, 2, kvx::kMonitorWanted);
    }
    // What the port's program is sent within a short while: its text, taken
    // as a terminal takes it, and the link state of the last state message
    // (-1 for none).
    struct Sent {
        std::string text;
        int linkCx = -1;
        int records = 0;
        uint32_t lostRecords = 0;  // as the losses messages tell them
    };
    Sent drain(uint8_t port, int ms = kQuietMs, const std::string& until = "") {
        Sent sent;
        auto m = std::make_unique<kvx::wire::Message>();
        eventually([&] { return !until.empty() && sent.text.find(until) != std::string::npos; },
                   [&] {
                       table->pump();
                       while (table->next(port, *m)) {
                           if (m->kind == kvx::wire::Kind::Data) {
                               sent.text.append(reinterpret_cast<const char*>(m->bytes), m->length);
                               table->taken(port, m->length);
                           }
                           if (m->kind == kvx::wire::Kind::State) sent.linkCx = m->linkCx;
                           if (m->kind == kvx::wire::Kind::Monitor) ++sent.records;
                           if (m->kind == kvx::wire::Kind::Losses) sent.lostRecords += m->losses.monitorRecords;
                       }
                   },
                   ms);
        return sent;
    }
    void link(uint8_t port, const std::string& far) {
        const std::string line = "C " + far + "\r";
        table->sendData(port, reinterpret_cast<const uint8_t*>(line.data()), static_cast<uint16_t>(line.size()));
        ASSERT_TRUE(eventually([&] { return lastMessage().kind == 'C' && lastMessage().to == far; },
                               [&] { table->pump(); }));
        server.send('C', 0, far, "W1AAA", "*** CONNECTED With Station " + far + "\r\0"s);
        const Sent sent = drain(port, 2000, far + "\r");
        ASSERT_EQ(sent.text, "*** CONNECTED to " + far + "\r");
        table->ackState(port);
    }

    std::unique_ptr<kvx::PortTable> table;
};

TEST_F(AgwResidentTest, ALinkOutlivesItsProgramWhileTheOtherPortGoesOn) {
    uint8_t signature[5];
    ASSERT_TRUE(agw->readSignature(kInterrupt, signature));
    claim(kHostPort, 0);
    claim(kSecondPort, 1);
    ASSERT_TRUE(eventually([&] { return server.kinds(1) == "RXGkm"; }, [&] { table->pump(); }));
    server.send('G', 0, "", "", "1;Port1 test radio;\0"s);
    drain(kHostPort);
    drain(kSecondPort);
    link(kHostPort, "W2BBB");
    link(kSecondPort, "W3CCC");

    table->release(kHostPort, 0);  // the program ends with Ctrl-Y
    EXPECT_FALSE(eventually([&] { return lastMessage().kind == 'd'; }, [&] { table->pump(); }, kQuietMs))
        << "the link ended with its program";

    // More monitor records than the ring holds, then the far stations' text.
    const std::string heard = "\x86\xa2\x40\x40\x40\x40\xe0\xae\x64\x84\x84\x84\x40\xe1\x03\xf0x"s;
    std::string burst;
    const int frames = static_cast<int>(kvx::MonitorRing::kCapacity) + 100;
    for (int i = 0; i < frames; ++i) burst += kvxtest::agwBytes('K', 0, "W2BBB", "CQ", "\0"s + heard);
    burst += kvxtest::agwBytes('D', 0, "W2BBB", "W1AAA", "while you were away\r", 0xF0);
    burst += kvxtest::agwBytes('D', 0, "W3CCC", "W1AAA", "port 2 goes on\r", 0xF0);
    server.send(burst);

    int records = 0;
    std::string second;
    auto m = std::make_unique<kvx::wire::Message>();
    // No monotonic time passes: the left port must not hold the stream.
    eventually([&] { return second.find("port 2 goes on\r") != std::string::npos && records >= frames; },
               [&] {
                   table->pump();
                   while (table->next(kSecondPort, *m)) {
                       if (m->kind == kvx::wire::Kind::Data)
                           second.append(reinterpret_cast<const char*>(m->bytes), m->length);
                       if (m->kind == kvx::wire::Kind::Monitor) ++records;
                   }
               },
               5000);
    EXPECT_EQ(second, "port 2 goes on\r");
    EXPECT_EQ(records + static_cast<int>(table->at(kSecondPort).losses.monitorRecords), frames);

    claim(kHostPort, 2);
    const Sent back = drain(kHostPort, 2000, "away\r");
    EXPECT_EQ(back.text, "while you were away\r");
    EXPECT_NE(back.linkCx, 0) << "the program coming back is told of the link";
    EXPECT_EQ(back.records, 0) << "records from while nobody monitored";
    EXPECT_EQ(back.lostRecords, 0u) << "records a port did not ask for told as lost";
    EXPECT_EQ(agw->takeLosses(kHostPort).receivedBytes, 0u);
    EXPECT_EQ(linkState(kHostPort), kvx::HostLinkState::Connected);
    EXPECT_EQ(linkState(kSecondPort), kvx::HostLinkState::Connected);
}

}  // namespace
