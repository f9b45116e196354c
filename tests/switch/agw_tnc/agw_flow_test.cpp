// The AGW backend under a terminal that stops taking what it is delivered
// (a slow link to the operator, a suspended terminal) while the server goes
// on sending: nothing is dropped, everything comes in order once the
// terminal takes it again, and while the backend waits for room it does not
// ask the terminal's loop to wake for its socket.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/switch/agw_tnc/agw_switch_rig.h"

namespace {

using namespace agwtest;

// A heard UI frame W2BBB>CQ whose text is the frame's number.
std::string monitorFrame(int n) {
    char text[16];  // room for any int, though the floods number far fewer
    std::snprintf(text, sizeof text, "k%05d", n);
    return "\0\x86\xa2\x40\x40\x40\x40\xe0\xae\x64\x84\x84\x84\x40\xe1\x03\xf0"s + text;
}

struct Flood {
    std::string bytes;     // what the server sends
    std::string text;      // what the host port is to be delivered, in order
    std::vector<std::string> records;  // the monitor records' text, in order
};

void addLine(Flood& f, int n) {
    char line[64];
    std::snprintf(line, sizeof line, "line %05d of the far station's long listing\r", n);
    f.bytes += kvxtest::agwBytes('D', 0, "W2BBB", "W1AAA", line, 0xF0);
    f.text += line;
}
void addMonitorFrame(Flood& f, int n) {
    f.bytes += kvxtest::agwBytes('K', 0, "W2BBB", "CQ", monitorFrame(n));
    f.records.push_back(monitorFrame(n).substr(17));
}

Flood manyLines() {
    Flood f;
    for (int i = 0; i < 4000; ++i) addLine(f, i);
    return f;
}
Flood oneFrameLongerThanTheQueue() {
    Flood f;
    std::string data;
    for (int i = 0; data.size() < 40000; ++i) data += static_cast<char>('a' + i % 26);
    f.bytes = kvxtest::agwBytes('D', 0, "W2BBB", "W1AAA", data, 0xF0);
    f.text = data;
    return f;
}
Flood aBurstOfMonitorFrames() {
    Flood f;
    // More than the record queue holds, a busy channel's burst though it is.
    for (int i = 0; i < static_cast<int>(kvx::MonitorRing::kCapacity) + 600; ++i) addMonitorFrame(f, i);
    return f;
}
Flood dataAndMonitorFramesThenTheLinkEnds() {
    Flood f;
    for (int i = 0; i < 1500; ++i) {
        addLine(f, i);
        if (i % 5 == 0) addMonitorFrame(f, i);
    }
    f.bytes += kvxtest::agwBytes('d', 0, "W2BBB", "W1AAA", "*** DISCONNECTED From Station W2BBB\r\0"s);
    f.text += "*** DISCONNECTED from W2BBB\r";
    return f;
}

struct FloodCase {
    const char* name;
    Flood (*flood)();
};

void PrintTo(const FloodCase& c, std::ostream* out) { *out << c.name; }

class AgwFlowTest : public AgwSwitchTest, public ::testing::WithParamInterface<FloodCase> {
protected:
    void TearDown() override {
        if (sender.joinable()) sender.join();
    }
    std::thread sender;
};

TEST_P(AgwFlowTest, NothingIsDroppedWhileTheTerminalStalls) {
    start();
    connectTo("C W2BBB");
    const Flood flood = GetParam().flood();

    // The server sends on its own; the terminal takes nothing for a while,
    // then one request of it finds the queues full.
    sender = std::thread([&] { server.send(flood.bytes); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < 8; ++i) agw->upkeep();  // requests enough to fill the queues, each reading a part
    int fds[4];
    EXPECT_TRUE(agw->deliveryPending());
    EXPECT_EQ(agw->descriptors(fds, 4), 0) << "a backend waiting for room must not wake the loop";

    std::string text;
    std::vector<std::string> records;
    uint8_t buffer[350];
    eventually([&] { return text.size() >= flood.text.size() && records.size() >= flood.records.size(); },
               [&] {
                   for (int i = 0; i < 64; ++i) {
                       const uint16_t n = agw->receiveData(kHostPort, buffer, sizeof buffer);
                       text.append(reinterpret_cast<char*>(buffer), n);
                       if (agw->fetchMonitorFrame(kHostPort, buffer) != 0)
                           records.emplace_back(reinterpret_cast<char*>(buffer) + 5 + 16,
                                                static_cast<size_t>((buffer[3] | buffer[4] << 8) - 5 - 16));
                   }
               },
               10000);
    EXPECT_EQ(text.size(), flood.text.size());
    EXPECT_TRUE(text == flood.text) << "the delivered bytes differ from what the far station sent";
    EXPECT_EQ(records, flood.records);
    EXPECT_EQ(agw->droppedBytes(kHostPort), 0u);
    EXPECT_EQ(agw->droppedRecords(kHostPort), 0u);
    EXPECT_FALSE(agw->deliveryPending());
    EXPECT_EQ(agw->descriptors(fds, 4), 1) << "with room again, the socket is work again";
}

INSTANTIATE_TEST_SUITE_P(Floods, AgwFlowTest,
                         ::testing::Values(FloodCase{"ManyLines", manyLines},
                                           FloodCase{"OneFrameLongerThanTheQueue", oneFrameLongerThanTheQueue},
                                           FloodCase{"ABurstOfMonitorFrames", aBurstOfMonitorFrames},
                                           FloodCase{"DataAndMonitorFramesThenTheLinkEnds",
                                                     dataAndMonitorFramesThenTheLinkEnds}),
                         [](const ::testing::TestParamInfo<FloodCase>& param) { return param.param.name; });

}  // namespace
