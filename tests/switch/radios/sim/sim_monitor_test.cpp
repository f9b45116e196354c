// What the simulator puts on its channel for the monitor: this station's own
// link as sent and heard, the made-up traffic of other stations, a replayed
// capture; and that a seed gives the same session every time.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "switch/link/frame_builder.h"
#include "switch/radios/sim/replay_traffic.h"
#include "tests/switch/radios/sim/sim_rig.h"

namespace kvx::test {
namespace {

// Each needle must be found after the one before it.
void expectInOrder(const std::string& text, const std::vector<std::string>& needles) {
    size_t at = 0;
    for (const std::string& n : needles) {
        const size_t found = text.find(n, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << n << "\nin:\n" << text;
        at = found + n.size();
    }
}

TEST(SimMonitor, TheOwnLinkIsShownAsSentAndHeard) {
    SimSettings v20 = SimRig::quiet();
    v20.version22 = false;  // the terminal's monitor reads modulo-8 frames
    SimRig rig(v20);
    rig.start();
    rig.send("C W1ECHO VIA W1HIL");
    ASSERT_TRUE(rig.runUntil("every line comes back\r", 6));
    molt::SessionInfo info;
    rig.sessionCallsign(info);
    EXPECT_EQ(info.dx, 1);  // DL: one digipeater
    rig.send("hi");
    ASSERT_TRUE(rig.runUntil("hi\r", 6));
    rig.sim.sessionRequest(1, 2);
    ASSERT_TRUE(rig.runUntil("*** DISCONNECTED", 6));

    expectInOrder(rig.monitorText.text, {
        "T N0CALL>W1ECHO,W1HIL Port=1 <C C P>\n",
        "R W1ECHO>N0CALL,W1HIL* Port=1 <UA R F>\n",
        "R W1ECHO>N0CALL,W1HIL* Port=1 <I C S0 R0>:\nW1ECHO echo station: every line comes back\n",
        "T N0CALL>W1ECHO,W1HIL Port=1 <I C S0 R1>:\nhi\n",  // the acknowledgement rides on it
        "R W1ECHO>N0CALL,W1HIL* Port=1 <RR R R1>\n",
        "R W1ECHO>N0CALL,W1HIL* Port=1 <I C S1 R1>:\nhi\n",
        "T N0CALL>W1ECHO,W1HIL Port=1 <D C P>\n",  // at once: its acknowledgement was still waiting
        "R W1ECHO>N0CALL,W1HIL* Port=1 <UA R F>\n",
    });
    for (const auto& r : rig.records) {
        const bool sent = (r[molt::record::kSource + 6] & 0x01) == 0 && r[molt::record::kSource] == ('N' << 1);
        EXPECT_EQ(r[molt::record::kPort], sent ? 0x81 : 0x01);
    }
}

// Every record is whole: a port of the channel, a length that covers the
// addresses it holds, an address field that ends, nothing after the frame
// but zeros up to the tick stamp, and the stamp of the moment it was fetched.
void checkRecord(const std::vector<uint8_t>& r, uint32_t fetchedAt) {
    const uint8_t port = r[molt::record::kPort];
    EXPECT_GE(port, 1);
    EXPECT_LE(port, 3);
    const int length = molt::readLittle16(&r[molt::record::kLength]);
    int n = 0;
    while (n < 8 && (r[static_cast<size_t>(molt::record::kSource + 6 + 7 * n)] & 0x01) == 0) ++n;
    ASSERT_LE(n, 2) << "the address field has no end";
    EXPECT_GE(length, molt::record::kDigipeaters + 7 * n + 1);
    EXPECT_LE(length, molt::record::kTickStamp);
    for (int i = length; i < molt::record::kTickStamp; ++i) ASSERT_EQ(r[static_cast<size_t>(i)], 0) << "after the frame, at " << i;
    const uint16_t stamp = molt::readLittle16(&r[molt::record::kTickStamp]);
    EXPECT_LE(static_cast<uint16_t>(fetchedAt - stamp), 1) << "stamped " << stamp << ", fetched at " << fetchedAt;
}

TEST(SimMonitor, TheChannelCarriesABelievableMix) {
    SimSettings busy;
    busy.monitorRate = 5;
    busy.seed = 3;
    SimRig rig(busy);
    rig.start();
    size_t checked = 0;
    for (int i = 0; i < 10 * 60 * 182 / 10; ++i) {
        rig.tick();
        for (; checked < rig.records.size(); ++checked) checkRecord(rig.records[checked], rig.ticks());
    }
    EXPECT_GT(rig.records.size(), 2400u);  // about 5 a second for 10 minutes
    EXPECT_LT(rig.records.size(), 3600u);

    const std::string& text = rig.monitorText.text;
    const char* kinds[] = {
        "Port=1 ", "Port=2 ", "Port=3 ", ">BEACON Port=", ">APRS,W1HIL*,WIDE2-1 Port=", "<UI C>:\n", "<UI>:\n",
        "<I C S", "<RR R R", "<REJ R R", "<C C P>", "<UA R F>", "<D C P>", "<DM R F>", "<FRMR R F>C47208\n",
        "W1BBS message board: connect", "NODES broadcast from BOSNOD\n", "  WORNOD:K1NET via K1NET qlty=192\n", "<CON REQ> w=4 ",
        " t/o=180\n", "<CON ACK> w=4 my cct=", "<CON NAK> - BUSY\n", "<INFO S", "<INFO ACK R", "<DISC REQ>\n",
        "<DISC ACK>\n", "<IP> 44.", " LEN: 001C 1\n",
    };
    for (const char* k : kinds) EXPECT_NE(text.find(k), std::string::npos) << "never seen: " << k;
    EXPECT_EQ(text.find("<?"), std::string::npos);
    EXPECT_EQ(text.find("Port=4"), std::string::npos);

    rig.received.clear();
    rig.send("MH");
    EXPECT_EQ(rig.received.rfind("Heard on all ports:\r", 0), 0u);
    EXPECT_GE(std::count(rig.received.begin(), rig.received.end(), '\r'), 10);
}

// The wall clock stepping back (the end of summer time, an NTP step) moves
// the tick counter back while the monotonic clock runs on: the traffic
// keeps its pace, the records take the stamps of the clock as it now reads,
// and the heard list keeps its ages.
TEST(SimMonitor, AStepBackOfTheClockMovesNoTraffic) {
    const struct {
        const char* name;
        uint32_t from, to;
    } cases[] = {
        {"55 ms back", 50000, 49999},
        {"back across midnight", 3, molt::kTicksPerDay - 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimSettings busy;
        busy.monitorRate = 5;
        busy.seed = 3;
        SimRig rig(busy, c.from - 10 * 18);
        rig.start();
        rig.run(10);
        ASSERT_GT(rig.records.size(), 20u);
        rig.setTicks(c.to - 1);
        const size_t before = rig.records.size();
        rig.tick();
        EXPECT_LE(rig.records.size() - before, 3u) << "no burst of traffic made up";
        for (int i = 0; i < 20 * 18; ++i) {
            const size_t seen = rig.records.size();
            rig.tick();
            for (size_t r = seen; r < rig.records.size(); ++r)
                ASSERT_EQ(molt::readLittle16(&rig.records[r][molt::record::kTickStamp]), static_cast<uint16_t>(rig.ticks()));
        }
        EXPECT_GT(rig.records.size() - before, 50u) << "about 5 a second for 20 s";
        EXPECT_LT(rig.records.size() - before, 150u);
        rig.received.clear();
        rig.send("MH");
        EXPECT_NE(rig.received.find(" 00:00:"), std::string::npos) << rig.received;
        EXPECT_EQ(rig.received.find(" 23:"), std::string::npos) << rig.received;
        EXPECT_EQ(rig.received.find(" 24:"), std::string::npos) << rig.received;
    }
}

// A whole session as the terminal would see it: every delivery with its
// tick, and every monitor record.
std::string transcript(uint64_t seed) {
    SimSettings s;
    s.seed = seed;
    s.monitorRate = 3;
    SimRig rig(s);
    rig.start();
    rig.send("C W1BBS");
    rig.runUntil("W1BBS> ", 6);
    rig.send("L");
    rig.run(3);
    rig.send("R 2");
    rig.run(3);
    rig.send("B");
    rig.runUntil("*** DISCONNECTED", 6);
    rig.run(2);
    std::ostringstream out;
    for (size_t i = 0; i < rig.deliveries.size(); ++i)
        out << rig.deliveryTicks[i] << ':' << std::string(rig.deliveries[i].begin(), rig.deliveries[i].end()) << '\n';
    for (const auto& r : rig.records) out << std::string(r.begin(), r.end());
    return out.str();
}

TEST(SimMonitor, TheSameSeedGivesTheSameSession) {
    const std::string first = transcript(5);
    EXPECT_NE(first.find("goodbye N0CALL"), std::string::npos);
    EXPECT_EQ(transcript(5), first);
    EXPECT_NE(transcript(6), first);
}

std::vector<uint8_t> kissFrame(uint8_t command, const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> out = {0xC0, command};
    for (uint8_t b : frame) {
        if (b == 0xC0) out.insert(out.end(), {0xDB, 0xDC});
        else if (b == 0xDB) out.insert(out.end(), {0xDB, 0xDD});
        else out.push_back(b);
    }
    out.push_back(0xC0);
    return out;
}

std::vector<uint8_t> uiFrame(const char* from, const std::string& info) {
    uint8_t buffer[100];
    ax25::FrameBuilder f(buffer, sizeof buffer);
    f.addresses(call("CQ"), call(from), ax25::Role::Command).control(0x03).pid(0xF0).bytes(info.data(), info.size());
    return {buffer, buffer + f.size()};
}

TEST(SimMonitor, ReplaysACaptureAtAFixedPaceOverAndOver) {
    std::vector<uint8_t> kiss;
    for (const auto& part : {kissFrame(0x06, {0x20}),  // a KISS parameter frame: not played
                             kissFrame(0x00, uiFrame("K1ABC", "one \xC0\xDB")),
                             kissFrame(0x10, uiFrame("W2XYZ", "two"))})
        kiss.insert(kiss.end(), part.begin(), part.end());

    auto replay = ReplayTraffic::fromBytes(kiss, 9 * SimRig::kMsPerTick, 0);
    ASSERT_EQ(replay->frameCount(), 2u);
    SimRig rig(SimRig::quiet(), 0, std::move(replay));
    rig.start();
    for (int i = 0; i < 40; ++i) rig.tick();
    expectInOrder(rig.monitorText.text, {"R K1ABC>CQ Port=1 <UI C>:\none \xC0\xDB\n", "R W2XYZ>CQ Port=2 <UI C>:\ntwo\n",
                                         "R K1ABC>CQ Port=1 ", "R W2XYZ>CQ Port=2 "});
    ASSERT_EQ(rig.records.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(molt::readLittle16(&rig.records[i][molt::record::kTickStamp]), 9 * (i + 1));
}

TEST(SimMonitor, ACaptureWithoutFramesIsRefused) {
    const std::string path = ::testing::TempDir() + "kvx-empty.kiss";
    std::ofstream(path) << "not a capture";
    std::string error;
    EXPECT_EQ(ReplayTraffic::load(path, 9, 0, error), nullptr);
    EXPECT_EQ(error, path + ": the replay capture holds no AX.25 frame in KISS framing");
    std::remove(path.c_str());
}

}  // namespace
}  // namespace kvx::test
