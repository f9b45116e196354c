// The AGW backend against a stand-in server on loopback: presence, the
// monitoring toggles, monitor records from raw frames and own-frame text,
// the link's life and data, and surviving a broken or lost server.
#include "switch/agw_tnc/agw_tnc.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <memory>
#include <string>

#include "tests/switch/agw_tnc/agw_switch_rig.h"
#include "tests/switch/capture/pcapng_packets.h"
#include "tests/support/loopback_tcp.h"

namespace {

using namespace agwtest;

TEST(AgwPresence, ResidentOnlyWhenTheServerAnswersTheVersionRequest) {
    // A bound socket that does not listen refuses connections.
    uint16_t closedPort = 0;
    const int closedSocket = kvxtest::bindLoopback(closedPort);

    struct Case {
        const char* name;
        FakeAgwServer::Answer answer;
        bool refuse;
        bool resident;
        const char* why;
    };
    const Case cases[] = {
        {"answers", FakeAgwServer::Answer::Version, false, true, ""},
        {"refused", FakeAgwServer::Answer::Version, true, false, "Connection refused"},
        {"silent", FakeAgwServer::Answer::Silent, false, false, "no answer"},
        {"garbage", FakeAgwServer::Answer::Garbage, false, false, "not an AGW server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAgwServer server(c.answer);
        Clocks clock;
        const auto agw = kvx::makeAgwHostPorts(settingsFor(c.refuse ? closedPort : server.port()), clock.env());
        uint8_t signature[5] = {};
        testing::internal::CaptureStderr();
        EXPECT_EQ(agw->readSignature(kInterrupt, signature), c.resident);
        const std::string said = testing::internal::GetCapturedStderr();
        if (c.resident) {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_NE(said.find(c.why), std::string::npos) << said;
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        }
        EXPECT_FALSE(agw->readSignature(kInterrupt - 1, signature));
    }
    ::close(closedSocket);
}

TEST_F(AgwSwitchTest, StartUpTurnsMonitoringOnOnceAndShutdownUnregistersAndCloses) {
    start();
    EXPECT_EQ(server.received()[1].from, "W1AAA");  // the registration
    EXPECT_EQ(agw->setPortFlags(kHostPort, 0, 0), 0);
    EXPECT_TRUE(eventually([&] { return server.clientClosed(); }));
    EXPECT_EQ(server.kinds(1), "RXGkmx");
}

// The registration refused: the answer has no reason, so the notice names
// the likely ones, a switch's own callsign among them.
TEST_F(AgwSwitchTest, ARefusedRegistrationNamesItsLikelyCauses) {
    start();
    server.send('X', 0, "W1AAA", "", "\0"s);
    const std::string told = received();
    EXPECT_NE(told.find("refused to register the callsign: another client of the TNC may hold it"), std::string::npos)
        << told;
    EXPECT_NE(told.find("that station's own, which its host ports use; take another SSID"), std::string::npos) << told;
}

// A program that waits for the greeting before its first command finds
// the TNC's radio ports, whatever it attached before they were known.
TEST_F(AgwSwitchTest, TheGreetingWaitsForThePortList) {
    uint8_t signature[5];
    ASSERT_TRUE(agw->readSignature(kInterrupt, signature));
    agw->setPortFlags(kHostPort, 2, 0x80);
    ASSERT_TRUE(serverGot(1, "RXGkm"));
    EXPECT_EQ(received(), "") << "greeted before the radio ports were known";
    server.send('G', 0, "", "", "1;Port1 test radio;\0"s);
    EXPECT_EQ(receivedUntil("help\r"), "KVX switch W1AAA - H for help\r");
    send("P\r");
    EXPECT_NE(received().find("test radio"), std::string::npos);
}

TEST_F(AgwSwitchTest, ShutdownWithALinkUpDisconnectsItFirst) {
    start();
    connectTo("C W2BBB");
    agw->setPortFlags(kHostPort, 0, 0);
    EXPECT_TRUE(eventually([&] { return server.clientClosed(); }));
    EXPECT_EQ(server.kinds(1), "RXGkmCdx");
}

TEST_F(AgwSwitchTest, RawFramesBecomeMonitorRecordsAndFillTheHeardList) {
    start();
    const std::string frame = "\x86\xa2\x40\x40\x40\x40\xe0\xae\x64\x84\x84\x84\x40\xe1\x03\xf0hello"s;
    clock.ticks.ticks = 0x12345;
    server.send('K', 1, "W2BBB", "CQ", "\0"s + frame);
    server.send('K', 0, "W2BBB", "CQ", "\0"s + std::string(332, 'x'));  // one byte more than a record holds
    server.send('K', 0, "W2BBB", "CQ", "\0"s + std::string(331, 'y'));
    server.send('U', 0, "W2BBB", "CQ", " 1:Fm W2BBB To CQ <UI pid=F0 Len=5 PF=0 >[08:28:22]\rhello\r\0"s);

    uint8_t record[350];
    ASSERT_TRUE(eventually([&] { return agw->fetchMonitorFrame(kHostPort, record) != 0; }));
    EXPECT_EQ(record[2], 2);  // AGW port 1 is radio port 2
    EXPECT_EQ(record[3] | record[4] << 8, 5 + static_cast<int>(frame.size()));
    EXPECT_EQ(std::string(record + 5, record + 5 + frame.size()), frame);
    EXPECT_EQ(record[336] | record[337] << 8, 0x2345);
    // The longer frame is cut to what the record holds, and no loss.
    for (const char fill : {'x', 'y'}) {
        ASSERT_TRUE(eventually([&] { return agw->fetchMonitorFrame(kHostPort, record) != 0; }));
        EXPECT_EQ(record[3] | record[4] << 8, 336);
        EXPECT_EQ(record[335], fill);
        EXPECT_EQ(record[336] | record[337] << 8, 0x2345);
    }
    EXPECT_EQ(agw->droppedRecords(kHostPort), 0u);
    const molt::SwitchLosses losses = agw->takeLosses(kHostPort);
    EXPECT_EQ(losses.monitorRecords, 0u);
    EXPECT_EQ(losses.receivedBytes, 0u);
    EXPECT_EQ(agw->takeLosses(kHostPort).monitorRecords, 0u);
    EXPECT_FALSE(eventually([&] { return agw->fetchMonitorFrame(kHostPort, record) != 0; }, [] {}, kQuietMs));

    clock.monotonic.advance(30000);
    send("MH\r");
    EXPECT_NE(received().find("W2BBB     port 2  00:00:30 ago  1 frame\r"), std::string::npos);
}

// A burst from the TNC: every frame either reaches the monitor or is
// counted as lost; a burst of a busy channel fits whole, and one larger
// than the queue waits at the server rather than being dropped.
TEST_F(AgwSwitchTest, AMonitorBurstIsKeptOrItsLossCounted) {
    start();
    const std::string frame = "\x86\xa2\x40\x40\x40\x40\xe0\xae\x64\x84\x84\x84\x40\xe1\x03\xf0x"s;
    struct Case {
        const char* name;
        int frames;
    };
    const Case cases[] = {{"200 frames", 200}, {"5000 frames, more than the queue holds", 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string burst;
        for (int i = 0; i < c.frames; ++i) burst += kvxtest::agwBytes('K', 0, "W2BBB", "CQ", "\0"s + frame);
        server.send(burst);
        // The switch reads the burst before the terminal takes anything.
        eventually([] { return false; }, [&] { agw->upkeep(); }, 500);
        uint8_t record[350];
        int fetched = 0;
        uint32_t lost = 0;
        eventually([&] { return fetched + static_cast<int>(lost) >= c.frames; },
                   [&] {
                       while (agw->fetchMonitorFrame(kHostPort, record) != 0) ++fetched;
                       lost += agw->takeLosses(kHostPort).monitorRecords;
                   });
        EXPECT_EQ(fetched + static_cast<int>(lost), c.frames);
        EXPECT_EQ(lost, 0u);
    }
}

TEST_F(AgwSwitchTest, OwnFrameTextBecomesARecordSentByThisStation) {
    start();
    server.send('T', 0, "W1AAA", "W2BBB", " 1:Fm W1AAA To W2BBB <RR R1 F=1 >[08:28:29]\r\0"s);
    uint8_t record[350];
    ASSERT_TRUE(eventually([&] { return agw->fetchMonitorFrame(kHostPort, record) != 0; }));
    EXPECT_EQ(record[2], 0x81);
    EXPECT_EQ(record[3] | record[4] << 8, 5 + 15);
    EXPECT_EQ(record[19], 0x31);
    EXPECT_EQ(record[18], 0xE1);  // a response: the source's C bit
}

TEST_F(AgwSwitchTest, LinkCarriesDataAndReportsItsState) {
    start();
    send("C W2BBB\r");
    ASSERT_TRUE(eventually([&] { return lastMessage().kind == 'C'; }, [&] { agw->upkeep(); }));
    EXPECT_EQ(lastMessage().from, "W1AAA");
    EXPECT_EQ(lastMessage().to, "W2BBB");
    molt::SwitchState state = stateAfterAck();
    EXPECT_EQ(state.dx, 1);
    EXPECT_NE(state.cx, 0);
    molt::SessionInfo info;
    EXPECT_EQ(sessionCall(info), "W2BBB");
    EXPECT_EQ(info.ax, 0x0101);  // port 1, connecting

    server.send('C', 0, "W2BBB", "W1AAA", "*** CONNECTED With Station W2BBB\r\0"s);
    EXPECT_EQ(receivedUntil("\r"), "*** CONNECTED to W2BBB\r");
    state = stateAfterAck();
    EXPECT_EQ(state.dx, 1);
    EXPECT_NE(state.cx, 0);
    EXPECT_EQ(stateAfterAck().dx, 0);
    sessionCall(info);
    EXPECT_EQ(info.ax, 0x0201);

    send("hello\r");
    ASSERT_TRUE(eventually([&] { return lastMessage().kind == 'D'; }, [&] { agw->upkeep(); }));
    EXPECT_EQ(lastMessage().data, "hello\r");
    EXPECT_EQ(lastMessage().pid, 0xF0);
    EXPECT_EQ(lastMessage().to, "W2BBB");
    server.send('D', 0, "W9ZZZ", "W1AAA", "not ours\r", 0xF0);
    server.send('D', 0, "W2BBB", "W1AAA", "echo hello\r", 0xF0);
    EXPECT_EQ(receivedUntil("\r"), "echo hello\r");

    clock.monotonic.advance(kOverOneSecond);
    ASSERT_TRUE(eventually([&] { return lastMessage().kind == 'Y'; }, [&] { agw->upkeep(); }));
    server.send('Y', 0, "W1AAA", "W2BBB", "\x03\0\0\0"s);
    EXPECT_TRUE(eventually([&] { return sessionCall(info) == "W2BBB" && info.bx == 3; }, [&] { agw->upkeep(); }));

    agw->sessionRequest(kHostPort, 2);  // ESC
    ASSERT_TRUE(eventually([&] { return lastMessage().kind == 'd'; }, [&] { agw->upkeep(); }));
    sessionCall(info);
    EXPECT_EQ(info.ax, 0x0301);
    server.send('d', 0, "W2BBB", "W1AAA", "*** DISCONNECTED From Station W2BBB\r\0"s);
    EXPECT_EQ(receivedUntil("\r"), "*** DISCONNECTED from W2BBB\r");
    state = stateAfterAck();
    EXPECT_EQ(state.dx, 1);
    EXPECT_EQ(state.cx, 0);
    EXPECT_EQ(sessionCall(info), "");
}

TEST_F(AgwSwitchTest, ConnectThroughDigipeatersAndTheFarSideEndsIt) {
    start();
    connectTo("C W2BBB VIA W3DIG,W4X-5");
    const kvxtest::AgwMessage via = server.received()[5];
    EXPECT_EQ(via.kind, 'v');
    EXPECT_EQ(via.data, "\x02W3DIG\0\0\0\0\0W4X-5\0\0\0\0\0"s);
    molt::SessionInfo info;
    sessionCall(info);
    EXPECT_EQ(info.cx, 2);
    server.send('d', 0, "W2BBB", "W1AAA", "*** DISCONNECTED From Station W2BBB\r\0"s);
    receivedUntil("\r");
    EXPECT_EQ(stateAfterAck().cx, 0);
}

TEST_F(AgwSwitchTest, ConnectThatRetriesOutEndsWithNoConnection) {
    start();
    send("C W2XYZ\r");
    ASSERT_TRUE(eventually([&] { return lastMessage().kind == 'C'; }, [&] { agw->upkeep(); }));
    server.send('d', 0, "W2XYZ", "W1AAA", "*** DISCONNECTED RETRYOUT With W2XYZ\r\0"s);
    EXPECT_EQ(receivedUntil("\r"), "*** Failure with W2XYZ\r");
    const molt::SwitchState state = stateAfterAck();
    EXPECT_EQ(state.dx, 1);
    EXPECT_EQ(state.cx, 0);
}

TEST_F(AgwSwitchTest, IncomingConnectionTakesTheHostPortAndASecondCallerIsSentAway) {
    start();
    server.send('C', 0, "W5EEE", "W1AAA", "*** CONNECTED To Station W5EEE\r\0"s);
    EXPECT_EQ(receivedUntil("\r"), "*** CONNECTED to W5EEE\r");
    EXPECT_NE(stateAfterAck().cx, 0);
    molt::SessionInfo info;
    EXPECT_EQ(sessionCall(info), "W5EEE");

    server.send('C', 0, "W6FFF", "W1AAA", "*** CONNECTED To Station W6FFF\r\0"s);
    ASSERT_TRUE(eventually([&] { return lastMessage().kind == 'd'; }, [&] { agw->upkeep(); }));
    EXPECT_EQ(lastMessage().to, "W6FFF");
    EXPECT_EQ(received(), "");
    EXPECT_EQ(sessionCall(info), "W5EEE");
    EXPECT_EQ(agw->getState(kHostPort).dx, 0);
}

TEST_F(AgwSwitchTest, LeadingAAOfFarStationDataIsDeliveredAlone) {
    start();
    connectTo("C W2BBB");
    server.send('D', 0, "W2BBB", "W1AAA", "\xAA\xAAxyz", 0xF0);
    std::string deliveries;
    uint8_t buffer[350];
    eventually([&] { return deliveries.find("xyz") != std::string::npos; }, [&] {
        const uint16_t n = agw->receiveData(kHostPort, buffer, sizeof buffer);
        if (n != 0) deliveries += std::string(reinterpret_cast<char*>(buffer), n) + "|";
    });
    EXPECT_EQ(deliveries, "\xAA|\xAA|xyz|");
}

TEST_F(AgwSwitchTest, OversizedFrameDropsTheConnectionAndItIsMadeAgain) {
    start();
    server.send(kvxtest::agwBytes('D', 0, "W2BBB", "W1AAA", "", 0xF0, kvx::kAgwMaxDataLength + 1));
    EXPECT_TRUE(eventually([&] { return !tnc->serverReady(); }, [&] { agw->upkeep(); }));
    EXPECT_NE(received().find("*** AGW server lost: protocol error"), std::string::npos);
    EXPECT_FALSE(eventually([&] { return server.connections() == 2; }, [&] { agw->upkeep(); }, kQuietMs));  // backoff
    clock.monotonic.advance(kOverOneSecond);
    EXPECT_TRUE(serverGot(2, "RXGkm"));
}

TEST_F(AgwSwitchTest, LostServerEndsTheLinkThenMonitoringResumesOnTheNewConnection) {
    start();
    connectTo("C W2BBB");
    server.dropClient();
    EXPECT_EQ(receivedUntil("reconnecting\r"),
              "*** DISCONNECTED from W2BBB\r*** AGW server lost: the server closed the connection; reconnecting\r");
    const molt::SwitchState state = stateAfterAck();
    EXPECT_EQ(state.dx, 1);
    EXPECT_EQ(state.cx, 0);
    EXPECT_GT(agw->millisecondsToNextEvent(), 0);

    clock.monotonic.advance(kOverOneSecond);
    EXPECT_TRUE(serverGot(2, "RXGkm"));
    EXPECT_TRUE(eventually([&] { return tnc->serverReady(); }, [&] { agw->upkeep(); }));
    EXPECT_EQ(receivedUntil("again\r"), "*** AGW server connected again\r");

    server.send('K', 0, "W2BBB", "CQ", "\0\x86\xa2\x40\x40\x40\x40\xe0\xae\x64\x84\x84\x84\x40\xe1\x03\xf0"s);
    uint8_t record[350];
    EXPECT_TRUE(eventually([&] { return agw->fetchMonitorFrame(kHostPort, record) != 0; }));
}

}  // namespace

// A switch monitoring host port 1 with its capture file in a folder of its
// own, and a frame heard as the TNC hands it on raw.
class AgwCapture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(mkdtemp(folder), nullptr); }
    void TearDown() override {
        std::remove(settings.capture.path.c_str());
        rmdir(folder);
    }
    void start(const char* name, kvx::CaptureFormat format) {
        settings.capture.path = std::string(folder) + "/" + name;
        settings.capture.format = format;
        agw = kvx::makeAgwHostPorts(settings, clock.env());
        uint8_t signature[5];
        ASSERT_TRUE(agw->readSignature(kInterrupt, signature));
        agw->setPortFlags(kHostPort, 2, 0x80);
    }
    bool fetched(uint8_t (&record)[350]) {
        return eventually([&] { return agw->fetchMonitorFrame(kHostPort, record) != 0; }, [&] { agw->upkeep(); });
    }

    const std::string heard = "\x86\xa2\x40\x40\x40\x40\xe0\xae\x64\x84\x84\x84\x40\xe1\x03\xf0hello"s;
    FakeAgwServer server;
    Clocks clock;
    kvx::AgwSettings settings = settingsFor(server.port());
    char folder[32] = "/tmp/agw-capture-XXXXXX";
    std::unique_ptr<kvx::HostPorts> agw;
};

TEST_F(AgwCapture, FramesHeardAndSentGoToTheCaptureFile) {
    start("radio.pcap", kvx::CaptureFormat::Pcap);
    server.send('K', 0, "W2BBB", "CQ", "\0"s + heard);
    server.send('T', 0, "W1AAA", "W2BBB", " 1:Fm W1AAA To W2BBB <RR R1 F=1 >[08:28:29]\r\0"s);
    uint8_t record[350];
    ASSERT_TRUE(fetched(record));
    ASSERT_TRUE(fetched(record));
    const std::string sent(reinterpret_cast<char*>(record + 5), static_cast<size_t>((record[3] | record[4] << 8) - 5));

    std::string file;
    if (FILE* f = std::fopen(settings.capture.path.c_str(), "rb")) {
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) file.append(chunk, n);
        std::fclose(f);
    }
    const size_t heardAt = file.find(heard);
    const size_t sentAt = file.find(sent);
    ASSERT_NE(heardAt, std::string::npos);
    ASSERT_NE(sentAt, std::string::npos);
    EXPECT_LT(heardAt, sentAt);
}

TEST_F(AgwCapture, RebuiltOwnFramesAreMarkedInPcapng) {
    start("radio.pcapng", kvx::CaptureFormat::Pcapng);
    server.send('K', 0, "W2BBB", "CQ", "\0"s + heard);
    server.send('T', 0, "W1AAA", "W2BBB", " 1:Fm W1AAA To W2BBB <RR R1 F=1 >[08:28:29]\r\0"s);
    server.send('T', 0, "W1AAA", "W2BBB", " 1:Fm W1AAA To W2BBB <I S3 R1 pid=0xF0 Len=2 P=0 >[08:28:30]\rhi\r\0"s);
    uint8_t record[350];
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(fetched(record));

    std::string error;
    const std::vector<kvxtest::PcapngPacket> packets = kvxtest::pcapngPackets(settings.capture.path, error);
    ASSERT_EQ(packets.size(), 3u) << error;
    EXPECT_EQ(packets[0].bytes, heard);
    EXPECT_TRUE(packets[0].comments.empty()) << "a heard frame is the frame as it came";
    for (size_t i = 1; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(packets[i].comments.size(), 1u);
        EXPECT_EQ(packets[i].comments[0].rfind("rebuilt from the TNC's monitor text", 0), 0u) << packets[i].comments[0];
    }
}

namespace {

// The report of a capture that failed is the switch's own line: it waits
// until the port has taken what it had (the greeting, the port list), so
// that it never cuts into it, and comes once.
TEST_F(AgwSwitchTest, AFailedCaptureIsToldOnceAfterWhatThePortHad) {
    kvx::AgwSettings settings = settingsFor(server.port());
    settings.capture.path = "/dev/full";
    make(settings);
    uint8_t signature[5];
    ASSERT_TRUE(agw->readSignature(kInterrupt, signature));
    agw->setPortFlags(kHostPort, 2, 0x80);
    agw->setPortFlags(kHostPort, 2, 0x80);
    ASSERT_TRUE(serverGot(1, "RXGkm"));
    server.send('G', 0, "", "", "1;Port1 test radio;Port2 INVALID CHANNEL;\0"s);
    const std::string report = "*** Capture file /dev/full cannot be written: No space left on device\r";
    const std::string all = received();
    ASSERT_GT(all.size(), report.size()) << all;
    EXPECT_EQ(all.find(report), all.size() - report.size()) << "not last, or not once: " << all;
    EXPECT_FALSE(agw->deliveryPending());
}

}  // namespace
