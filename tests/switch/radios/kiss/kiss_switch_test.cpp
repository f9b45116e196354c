// The KISS backend against a stand-in KISS TNC on loopback: what it sends
// when it opens, links out and in with their data and news, the monitor's
// records of both directions, what it refuses to take from the TNC, and a
// TNC that goes away. The link's timers run on a hand-moved monotonic
// clock, the record stamps on a hand-moved tick counter; only the socket
// traffic is waited for.
#include "switch/radios/kiss/kiss_factory.h"
#include "switch/station/station_switch.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "tests/switch/agw_tnc/fake_agw_server.h"
#include "tests/switch/capture/pcapng_packets.h"
#include "tests/switch/link/link_rig.h"
#include "tests/switch/radios/kiss/fake_kiss_server.h"
#include "common/platform/memory_clock.h"
#include "common/platform/memory_monotonic_clock.h"

namespace {

using kvx::test::Bytes;
using kvx::test::frameFrom;
using kvxtest::eventually;

constexpr uint8_t kInterrupt = 0x7F;
constexpr uint8_t kHostPort = 1;

kvx::KissSettings settingsFor(uint16_t tcpPort) {
    kvx::KissSettings s;
    s.callsign = kvx::test::callsign("W1AAA");
    s.link.version22 = false;  // the scripted far station speaks v2.0
    kvx::KissPortSettings p;
    p.host = "127.0.0.1";
    p.tcpPort = tcpPort;
    p.txDelay = 25;
    p.persist = 200;
    p.slotTime = 5;
    s.ports.push_back(p);
    s.openTimeoutMs = 500;
    return s;
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

class KissSwitchTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock.ticks = 1000;
        make(settingsFor(server.port()));
    }
    void make(const kvx::KissSettings& s, bool resident = false) {
        kiss = kvx::makeKissSwitch(s, kvx::SwitchEnvironment{clock, monotonic, resident});
    }

    void start() {
        uint8_t signature[5];
        ASSERT_TRUE(kiss->readSignature(kInterrupt, signature));
        EXPECT_EQ(std::string(signature, signature + 5), "ZELKA");
        kiss->setPortFlags(kHostPort, 2, 0x80);
        kiss->setPortFlags(kHostPort, 2, 0x80);
        ASSERT_TRUE(eventually([&] { return server.connections() == 1; }));
        take();
    }

    // What the host port is delivered and the monitor records, as the
    // terminal's loop takes them.
    void take() {
        uint8_t buffer[350];
        for (uint16_t n; (n = kiss->receiveData(kHostPort, buffer, sizeof buffer)) != 0;) {
            deliveries.emplace_back(reinterpret_cast<char*>(buffer), n);
            received.append(reinterpret_cast<char*>(buffer), n);
        }
        while (kiss->fetchMonitorFrame(kHostPort, buffer) != 0) records.emplace_back(buffer, buffer + 350);
    }
    bool receivedHas(const std::string& s) {
        return eventually([&] { return received.find(s) != std::string::npos; }, [&] { take(); });
    }
    // Waits for the TNC to have been sent `count` data frames.
    bool tncGot(size_t count) {
        return eventually([&] { return server.dataFrames().size() >= count; }, [&] { take(); });
    }
    std::string lastSent() { return kvx::test::describe(server.dataFrames().back().data(), server.dataFrames().back().size()); }
    void hear(const Bytes& frame) {
        const size_t before = records.size();
        server.sendFrame(frame);
        EXPECT_TRUE(eventually([&] { return records.size() > before; }, [&] { take(); }));
    }
    void send(const std::string& line) {
        kiss->sessionRequest(kHostPort, 1);
        kiss->sendData(kHostPort, reinterpret_cast<const uint8_t*>(line.data()), static_cast<uint16_t>(line.size()));
        take();
    }
    // Simulated time for the link's timers: both clocks go on a tick at a
    // time.
    void advanceSeconds(double seconds) {
        for (int i = static_cast<int>(seconds * 18.2 + 0.5); i > 0; --i) {
            ++clock.ticks;
            monotonic.advance(kMsPerTick);
            take();
        }
    }
    void connect() {
        send("C W2BBB\r");
        ASSERT_TRUE(tncGot(1));
        ASSERT_EQ(lastSent(), "SABM C P");
        hear(frameFrom("UA R F"));
        ASSERT_TRUE(receivedHas("*** CONNECTED to W2BBB\r"));
        received.clear();
    }

    static constexpr uint64_t kMsPerTick = 55;
    molt::MemoryClock clock;
    molt::MemoryMonotonicClock monotonic;
    kvxtest::FakeKissServer server;
    std::unique_ptr<kvx::StationSwitch> kiss;
    std::string received;
    std::vector<std::string> deliveries;
    std::vector<Bytes> records;
};

TEST_F(KissSwitchTest, OpensWithTheTncParametersAndGreets) {
    start();
    ASSERT_TRUE(eventually([&] { return server.frames().size() >= 3; }));
    const auto f = server.frames();
    EXPECT_EQ(f[0].command, 0x01);
    EXPECT_EQ(f[0].data, Bytes{25});
    EXPECT_EQ(f[1].command, 0x02);
    EXPECT_EQ(f[1].data, Bytes{200});
    EXPECT_EQ(f[2].command, 0x03);
    EXPECT_EQ(f[2].data, Bytes{5});
    EXPECT_TRUE(receivedHas("KVX switch W1AAA - H for help\r"));
    send("P\r");
    EXPECT_TRUE(receivedHas(" 1  KISS 127.0.0.1:" + std::to_string(server.port()) + "\r"));
}

TEST_F(KissSwitchTest, UnderALoopThatAsksBeforeItSleepsTheTncIsReadOnceAPassAndNothingWaitsPastThePass) {
    start();
    const Bytes frame = frameFrom("UI C", "W2BBB", "CQ", Bytes{'x'});
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_FALSE(kiss->deliveryPending());
        take();  // the pass's read: nothing has come
        const size_t before = records.size();
        server.sendFrame(frame);
        int fds[4];
        ASSERT_EQ(kiss->descriptors(fds, 4), 1);
        pollfd ready{fds[0], POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 2000), 1) << "the loop's wait would not end for the frame";
        take();
        EXPECT_EQ(records.size(), before) << "the TNC was read again within the pass";
        // The next pass reads it at its first request.
        EXPECT_FALSE(kiss->deliveryPending());
        uint8_t buffer[350];
        EXPECT_NE(kiss->fetchMonitorFrame(kHostPort, buffer), 0) << "the frame waited past the next pass";
    }
}

TEST_F(KissSwitchTest, ALinkOutWithDataBothWaysAndItsEnd) {
    start();
    connect();
    molt::SwitchState state = kiss->getState(kHostPort);
    EXPECT_EQ(state.dx, 1);
    EXPECT_EQ(state.cx, 2);  // connected
    kiss->ackState(kHostPort);
    uint8_t call[10] = {};
    const molt::SessionInfo info = kiss->getSessionInfo(kHostPort, call);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(call), 5), "W2BBB");
    EXPECT_EQ(info.ax, 0x0201);  // radio port 1, connected
    EXPECT_EQ(kiss->getState(kHostPort).dx, 0);

    send("hello\r");
    ASSERT_TRUE(tncGot(2));
    const Bytes i = server.dataFrames().back();
    EXPECT_EQ(kvx::test::describe(i.data(), i.size()), "I s0 r0 C");
    EXPECT_EQ(text(Bytes(i.end() - 6, i.end())), "hello\r");

    hear(frameFrom("I s0 r1 C", "W2BBB", "W1AAA", Bytes{'h', 'i', '\r'}));
    EXPECT_TRUE(receivedHas("hi\r"));
    advanceSeconds(0.5);  // T2: the acknowledgement goes alone
    ASSERT_TRUE(tncGot(3));
    EXPECT_EQ(lastSent(), "RR r1 R");

    kiss->sessionRequest(kHostPort, 2);
    ASSERT_TRUE(tncGot(4));
    EXPECT_EQ(lastSent(), "DISC C P");
    hear(frameFrom("UA R F"));
    EXPECT_TRUE(receivedHas("*** DISCONNECTED from W2BBB\r"));
    EXPECT_EQ(kiss->getState(kHostPort).cx, 0);
}

TEST_F(KissSwitchTest, AConnectWithNoAnswerFailsAfterTheRetries) {
    start();
    send("C W9XYZ VIA W3DIG\r");
    ASSERT_TRUE(tncGot(1));
    uint8_t call[10] = {};
    EXPECT_EQ(kiss->getSessionInfo(kHostPort, call).dx, 1) << "DL: one digipeater";
    // T1 of 3 s, times three for the hop out and back, after each SABM's
    // 173 ms of air at the port's 1200 bit/s.
    advanceSeconds(11 * 9.2 + 1);
    EXPECT_TRUE(receivedHas("*** Failure with W9XYZ\r"));
    EXPECT_TRUE(tncGot(11));
    EXPECT_EQ(server.dataFrames().size(), 11u) << "the SABM and ten retries";
    EXPECT_EQ(kiss->getState(kHostPort).cx, 0);
}

TEST_F(KissSwitchTest, AStationCallingInGetsTheHostPortAndASecondIsBusy) {
    start();
    hear(frameFrom("SABM C P"));
    ASSERT_TRUE(tncGot(1));
    EXPECT_EQ(lastSent(), "UA R F");
    EXPECT_TRUE(receivedHas("*** CONNECTED to W2BBB\r"));
    EXPECT_EQ(kiss->getState(kHostPort).cx, 2);

    hear(frameFrom("SABM C P", "W5CCC"));
    ASSERT_TRUE(tncGot(2));
    const Bytes dm = server.dataFrames().back();
    EXPECT_EQ(kvx::test::describe(dm.data(), dm.size()), "DM R F");
    kvx::Callsign to;
    ASSERT_TRUE(kvx::ax25::decodeAddress(dm.data(), to));
    EXPECT_TRUE(to == kvx::test::callsign("W5CCC"));

    // Only frames all the way along their path are for this station.
    hear(frameFrom("SABM C P", "W6DDD", "W1AAA", {}, {"W3DIG"}));  // repeated
    ASSERT_TRUE(tncGot(3));
    Bytes notYet = frameFrom("DISC C P", "W2BBB", "W1AAA", {}, {"W3DIG"});
    notYet[20] &= 0x7F;
    hear(notYet);
    hear(frameFrom("RR r0 C P"));  // its answer comes next, after whatever the DISC made us send
    ASSERT_TRUE(tncGot(4));
    EXPECT_EQ(lastSent(), "RR r0 R F");
}

TEST_F(KissSwitchTest, MonitorRecordsOfFramesHeardAndSent) {
    start();
    clock.ticks = 0x12345;
    hear(frameFrom("UI C", "W2BBB", "CQ", Bytes{'h', 'e', 'y'}));
    const Bytes& r = records.back();
    const Bytes frame = frameFrom("UI C", "W2BBB", "CQ", Bytes{'h', 'e', 'y'});
    EXPECT_EQ(r[2], 1);
    EXPECT_EQ(r[3] | r[4] << 8, static_cast<int>(5 + frame.size()));
    EXPECT_EQ(Bytes(r.begin() + 5, r.begin() + 5 + static_cast<long>(frame.size())), frame);
    EXPECT_EQ(r[336] | r[337] << 8, 0x2345);

    send("U hello\r");
    ASSERT_TRUE(tncGot(1));
    ASSERT_TRUE(eventually([&] { return records.size() == 2; }, [&] { take(); }));
    EXPECT_EQ(records.back()[2], 0x81);
    const Bytes sent = server.dataFrames().back();
    EXPECT_EQ(Bytes(records.back().begin() + 5, records.back().begin() + 5 + static_cast<long>(sent.size())), sent);
    EXPECT_EQ(kvx::test::describe(sent.data(), sent.size()), "UI C");

    send("MH\r");
    EXPECT_TRUE(receivedHas("W2BBB     port 1"));
}

// The wall clock stepping back (an NTP step, the end of summer time) moves
// the tick counter back while the monotonic clock runs on: an idle link is
// not probed early, and the heard list keeps its ages.
struct ClockStep {
    const char* name;
    uint32_t from, to;
};

class KissClockStepTest : public KissSwitchTest, public ::testing::WithParamInterface<ClockStep> {};

TEST_P(KissClockStepTest, MovesNoTimer) {
    clock.ticks = GetParam().from;
    start();
    connect();
    hear(frameFrom("UI C", "W5CCC", "CQ", Bytes{'h', 'i'}));
    const size_t sent = server.dataFrames().size();
    clock.ticks = GetParam().to;
    for (int i = 0; i < 32; ++i) {
        monotonic.advance(1000);
        take();
    }
    eventually([] { return false; }, [&] { take(); }, 50);  // whatever was sent has reached the TNC
    EXPECT_EQ(server.dataFrames().size(), sent) << "no T3 poll: " << lastSent();
    kiss->sessionRequest(kHostPort, 2);  // the node's commands, once the link is over
    hear(frameFrom("UA R F"));
    ASSERT_TRUE(receivedHas("*** DISCONNECTED from W2BBB\r"));
    send("MH\r");
    EXPECT_TRUE(receivedHas("W5CCC     port 1  00:00:32 ago  1 frame\r")) << received;
}

INSTANTIATE_TEST_SUITE_P(Steps, KissClockStepTest,
                         ::testing::Values(ClockStep{"back55ms", 50000, 49999},
                                           ClockStep{"backAcrossMidnight", 3, molt::kTicksPerDay - 2}),
                         [](const ::testing::TestParamInfo<ClockStep>& step) { return std::string(step.param.name); });

// A TNC that hands over its backlog at once (as one does after coming back):
// the monitor keeps a burst of a busy channel, and what is more than it
// holds is counted as lost for the host port, once.
TEST_F(KissSwitchTest, AMonitorBurstIsKeptOrItsLossCounted) {
    start();
    struct Case {
        const char* name;
        int frames;
        size_t wantRecords;
        uint32_t wantLost;
    };
    const Case cases[] = {
        {"200 frames", 200, 200, 0},
        {"5000 frames", 5000, 4096, 904},
    };
    uint32_t heardSoFar = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        records.clear();
        Bytes burst;
        for (int i = 0; i < c.frames; ++i) {
            const Bytes encoded =
                kvxtest::kissEncode(0x00, frameFrom("UI C", "W2BBB", "CQ", Bytes{static_cast<uint8_t>(i)}));
            burst.insert(burst.end(), encoded.begin(), encoded.end());
        }
        server.send(burst);
        heardSoFar += static_cast<uint32_t>(c.frames);
        // The switch reads the whole burst before the terminal takes anything.
        ASSERT_TRUE(eventually(
            [&] {
                kvx::HeardStation heard[4];
                const int n = kiss->station().listHeard(1, heard, 4);
                return n == 1 && heard[0].frames == heardSoFar;
            },
            [&] { kiss->upkeep(); }, 10000));
        take();
        EXPECT_EQ(records.size(), c.wantRecords);
        const molt::SwitchLosses losses = kiss->takeLosses(kHostPort);
        EXPECT_EQ(losses.monitorRecords, c.wantLost);
        EXPECT_EQ(losses.receivedBytes, 0u);
        EXPECT_EQ(kiss->takeLosses(kHostPort).monitorRecords, 0u);
    }
}

// A TNC that sends rubbish does not stop the backend: each bad frame is
// counted, and the next good one comes through.
TEST_F(KissSwitchTest, RubbishFromTheTncIsCountedAndPassedOver) {
    start();
    Bytes longFrame = frameFrom("UI C", "W2BBB", "CQ", Bytes(600, 'x'));
    Bytes noEnd = frameFrom("UI C", "W2BBB", "CQ");
    for (size_t at = 6; at < 21; at += 7) noEnd[at] &= 0xFE;
    server.send(Bytes{'g', 'a', 'r', 'b', 'a', 'g', 'e'});
    server.sendFrame(longFrame);
    server.sendFrame(noEnd);
    server.send(Bytes{0xC0, 0x00, 0xDB, 0x01, 0xC0});
    server.sendFrame(frameFrom("UI C", "W2BBB", "W1AAA"), 0x10);  // another TNC port
    hear(frameFrom("UI C", "W2BBB", "CQ", Bytes{'o', 'k'}));
    EXPECT_EQ(records.size(), 1u);
    const kvx::Station::Counts c = kiss->station().counts();
    EXPECT_EQ(c.oversize, 1u);
    EXPECT_EQ(c.badAddress, 1u);
    EXPECT_EQ(c.badFraming, 1u);
}

// An I frame longer than a monitor record holds reaches the link and the
// capture whole; its monitor record holds the frame's start, its length
// field saying so, and reads as the frame it starts.
TEST_F(KissSwitchTest, AFrameLongerThanARecordIsTakenWholeAndItsRecordCut) {
    char folder[] = "/tmp/kvx-long.XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    kvx::KissSettings s = settingsFor(server.port());
    s.capture.path = std::string(folder) + "/radio.pcapng";
    make(s);
    start();
    connect();
    Bytes info(kvx::ax25::kMaxInfo);
    for (size_t i = 0; i < info.size(); ++i) info[i] = static_cast<uint8_t>('!' + i % 90);
    const Bytes frame = frameFrom("I s0 r0 C", "W2BBB", "W1AAA", info);
    ASSERT_GT(frame.size(), static_cast<size_t>(molt::record::kMaxFrameLength));
    const size_t before = records.size();
    hear(frame);
    EXPECT_TRUE(receivedHas(text(info)));
    ASSERT_GT(records.size(), before);
    const Bytes& r = records[before];
    EXPECT_EQ(r[3] | r[4] << 8, molt::record::kTickStamp);
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + molt::record::kMaxFrameLength, r.begin() + 5));
    EXPECT_EQ(molt::monitorControlByte(r.data(), molt::kMonitorCopySize), frame[14]);
    EXPECT_EQ(kvx::test::describe(r.data() + 5, molt::record::kMaxFrameLength), "I s0 r0 C");
    const kvx::Station::Counts c = kiss->station().counts();
    EXPECT_EQ(c.oversize, 0u);
    EXPECT_EQ(c.badAddress, 0u);

    kiss.reset();  // the capture file closed
    std::string error;
    const std::vector<kvxtest::PcapngPacket> packets = kvxtest::pcapngPackets(s.capture.path, error);
    EXPECT_EQ(error, "");
    bool whole = false;
    for (const kvxtest::PcapngPacket& p : packets)
        whole = whole || p.bytes.find(text(frame)) != std::string::npos;
    EXPECT_TRUE(whole) << "the capture keeps the whole frame";
    std::remove(s.capture.path.c_str());
    ::rmdir(folder);
}

TEST_F(KissSwitchTest, FarDataNeverStartsADeliveryWithTwoAA) {
    start();
    connect();
    deliveries.clear();
    hear(frameFrom("I s0 r0 C", "W2BBB", "W1AAA", Bytes{0xAA, 0xAA, 'x', 'y'}));
    ASSERT_TRUE(receivedHas("\xAA\xAAxy"));
    for (const std::string& d : deliveries) EXPECT_FALSE(d.size() >= 2 && d[0] == '\xAA' && d[1] == '\xAA');
}

// A terminal that does not read makes the link busy before its buffer can
// overflow; once it has read, the far station hears it is ready again.
TEST_F(KissSwitchTest, ATerminalThatFallsBehindMakesTheLinkBusy) {
    start();
    connect();
    const Bytes block(256, 'x');
    size_t sent = 0;
    for (int i = 0; i < 80 && server.dataFrames().size() < 2; ++i) {
        server.sendFrame(frameFrom("I s" + std::to_string(i % 8) + " r0 C", "W2BBB", "W1AAA", block));
        sent += block.size();
        eventually([&] { return false; }, [&] { kiss->getState(kHostPort); }, 5);  // the switch works, nobody reads
    }
    ASSERT_TRUE(eventually([&] { return server.dataFrames().size() >= 2; }, [&] { kiss->getState(kHostPort); }));
    EXPECT_EQ(lastSent().substr(0, 3), "RNR");
    take();
    EXPECT_LE(received.size(), sent);
    EXPECT_GE(received.size() + 2 * 256, kvx::HostPorts::kReceiveSize - kvx::HostPorts::kBusyBelow);
    EXPECT_EQ(kiss->droppedBytes(kHostPort), 0u) << "nothing was lost for want of room";
    EXPECT_EQ(kiss->takeLosses(kHostPort).receivedBytes, 0u);
    ASSERT_TRUE(eventually([&] { return lastSent().substr(0, 2) == "RR"; }, [&] { take(); }));
}

// The link is left to its retries while the TNC is away: one that comes
// back in time finds the link as it was, and a line typed meanwhile goes
// out once T1 has asked where the far station stands.
TEST_F(KissSwitchTest, ALostTncIsOpenedAgainWithItsParametersAndTheLinkGoesOn) {
    start();
    connect();
    server.dropClient();
    EXPECT_TRUE(receivedHas("*** KISS port 1 (127.0.0.1:" + std::to_string(server.port()) +
                            ") lost: the TNC closed the connection; reopening\r"
                            "*** The link to W2BBB waits for the TNC: it ends if its retries run out first\r"));
    send("typed meanwhile\r");
    EXPECT_EQ(kiss->station().counts().notSent, 1u) << "the I frame, lost with the TNC";
    advanceSeconds(0.5);
    EXPECT_EQ(server.connections(), 1) << "not before the pause";
    advanceSeconds(0.6);
    ASSERT_TRUE(eventually([&] { return server.connections() == 2; }, [&] { take(); }));
    EXPECT_TRUE(receivedHas("open again\r"));
    // The three parameter frames arrive one by one: wait for all of them.
    const auto commandsOnSecond = [&] {
        std::vector<int> commands;
        for (const auto& f : server.frames())
            if (f.connection == 2) commands.push_back(f.command);
        return commands;
    };
    ASSERT_TRUE(eventually([&] { return commandsOnSecond().size() >= 3; }));
    EXPECT_EQ(commandsOnSecond(), (std::vector<int>{0x01, 0x02, 0x03})) << "the parameters again";

    advanceSeconds(3);  // T1
    ASSERT_TRUE(eventually([&] { return !server.dataFrames().empty() && lastSent() == "RR r0 C P"; },
                           [&] { take(); }));
    hear(frameFrom("RR r0 R F"));
    ASSERT_TRUE(eventually([&] { return lastSent() == "I s0 r0 C"; }, [&] { take(); }));
    const Bytes i = server.dataFrames().back();
    EXPECT_EQ(text(Bytes(i.end() - 16, i.end())), "typed meanwhile\r");
    EXPECT_EQ(kiss->getState(kHostPort).cx, 2) << "the link is up";
    EXPECT_EQ(received.find("*** Failure"), std::string::npos);
}

TEST_F(KissSwitchTest, TheLastSetPortFlagsEndsTheLinkAndClosesThePort) {
    start();
    connect();
    kiss->setPortFlags(kHostPort, 0, 0);
    ASSERT_TRUE(eventually([&] { return server.clientClosed(); }));
    EXPECT_EQ(lastSent(), "DISC C P");
}

// The destination of a frame the TNC was sent.
std::string destinationOf(const Bytes& frame) {
    kvx::Callsign to;
    if (!kvx::ax25::decodeAddress(frame.data(), to)) return "?";
    char text[kvx::kCallsignTextSize];
    return std::string(text, static_cast<size_t>(to.format(text)));
}

// A host port left while its link is up, and attached again: its link's
// release runs on to its end, and meanwhile the port connects to another
// station; once the far station has answered the release, to that one again.
// In a terminal's own process and in the resident switch alike.
class KissReattachTest : public KissSwitchTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KissReattachTest, AHostPortLeftWhileLinkedConnectsAgain) {
    make(settingsFor(server.port()), GetParam());
    start();
    connect();
    kiss->setPortFlags(kHostPort, 0, 0);
    ASSERT_TRUE(tncGot(2));
    EXPECT_EQ(lastSent(), "DISC C P");
    kiss->setPortFlags(kHostPort, 2, 0x80);
    const int connection = GetParam() ? 1 : 2;  // only a terminal's own switch closed its TNC
    ASSERT_TRUE(eventually([&] { return server.connections() == connection; }, [&] { take(); }));
    EXPECT_FALSE(server.clientClosed());
    EXPECT_TRUE(receivedHas("KVX switch W1AAA - H for help\r")) << "each attach is greeted";

    send("C W5CCC\r");
    ASSERT_TRUE(eventually([&] { return lastSent() == "SABM C P"; }, [&] { take(); })) << lastSent();
    EXPECT_EQ(destinationOf(server.dataFrames().back()), "W5CCC");
    hear(frameFrom("UA R F", "W5CCC"));
    ASSERT_TRUE(receivedHas("*** CONNECTED to W5CCC\r"));
    kiss->sessionRequest(kHostPort, 2);
    ASSERT_TRUE(eventually([&] { return lastSent() == "DISC C P"; }, [&] { take(); }));
    hear(frameFrom("UA R F", "W5CCC"));
    ASSERT_TRUE(receivedHas("*** DISCONNECTED from W5CCC\r"));

    // The first link's release, answered at last, frees its station too.
    hear(frameFrom("UA R F"));
    received.clear();
    send("C W2BBB\r");
    ASSERT_TRUE(eventually([&] { return lastSent() == "SABM C P"; }, [&] { take(); })) << lastSent();
    EXPECT_EQ(destinationOf(server.dataFrames().back()), "W2BBB");
    hear(frameFrom("UA R F"));
    EXPECT_TRUE(receivedHas("*** CONNECTED to W2BBB\r"));
}

INSTANTIATE_TEST_SUITE_P(Switches, KissReattachTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return std::string(p.param ? "resident" : "inProcess"); });

// The resident switch keeps its TNC whatever terminals do: with no host
// port attached it still hears the channel and answers a far station's
// connect (nobody is there to take it: DM), and a TNC that goes away is
// opened again.
TEST_F(KissSwitchTest, TheResidentSwitchKeepsItsTncWithNoHostPortAttached) {
    make(settingsFor(server.port()), true);
    uint8_t signature[5];
    ASSERT_TRUE(kiss->readSignature(kInterrupt, signature));
    ASSERT_TRUE(eventually([&] { return server.connections() == 1; }));
    const auto idle = [&] { kiss->upkeep(); };
    server.sendFrame(frameFrom("SABM C P"));
    ASSERT_TRUE(eventually([&] { return !server.dataFrames().empty(); }, idle)) << "a connect with nobody attached";
    EXPECT_EQ(lastSent(), "DM R F");

    kiss->setPortFlags(kHostPort, 2, 0x80);
    kiss->setPortFlags(kHostPort, 0, 0);
    server.sendFrame(frameFrom("UI C", "W5CCC", "CQ", Bytes{'h', 'i'}));
    ASSERT_TRUE(eventually([&] {
        kvx::HeardStation heard[4];
        return kiss->station().listHeard(1, heard, 4) == 2;
    }, idle)) << "the channel heard after the last host port left";
    EXPECT_FALSE(server.clientClosed());

    server.dropClient();
    for (int i = 0; i < 25 && server.connections() < 2; ++i) {
        monotonic.advance(100);
        eventually([] { return false; }, idle, 5);
    }
    EXPECT_EQ(server.connections(), 2) << "opened again with nobody attached";
    server.sendFrame(frameFrom("SABM C P"));
    ASSERT_TRUE(eventually([&] { return server.dataFrames().size() == 2; }, idle));
    EXPECT_EQ(lastSent(), "DM R F");
}

// What --status shows of each radio port: the frames it heard, bad ones
// too, and the frames it sent.
TEST_F(KissSwitchTest, EachRadioPortCountsTheFramesItHeardAndSent) {
    start();
    connect();  // SABM out, UA in
    hear(frameFrom("UI C", "W5CCC", "CQ"));
    Bytes noEnd = frameFrom("UI C", "W5CCC", "CQ");
    for (size_t at = 6; at < 21; at += 7) noEnd[at] &= 0xFE;
    server.sendFrame(noEnd);
    hear(frameFrom("I s0 r0 C P", "W2BBB", "W1AAA", Bytes{'x'}));  // answered with RR F
    ASSERT_TRUE(tncGot(2));
    molt::RadioPortCount counts[4];
    ASSERT_EQ(kiss->radioPortCounts(counts, 4), 1);
    EXPECT_EQ(counts[0].port, 1);
    EXPECT_EQ(counts[0].heard, 4u);
    EXPECT_EQ(counts[0].sent, 2u);
    EXPECT_EQ(kiss->radioPortCounts(counts, 0), 0);
}

TEST_F(KissSwitchTest, ACaptureThatCannotBeWrittenIsToldOnceAndTheSessionGoesOn) {
    kvx::KissSettings s = settingsFor(server.port());
    s.capture.path = "/nonexistent/folder/radio.pcapng";
    make(s);
    start();
    EXPECT_TRUE(receivedHas("*** Capture file /nonexistent/folder/radio.pcapng cannot be written"));
    received.clear();
    send("P\r");
    EXPECT_TRUE(receivedHas(" 1  KISS 127.0.0.1:"));
    EXPECT_EQ(received.find("Capture"), std::string::npos);
}

TEST_F(KissSwitchTest, NoTncNoSwitch) {
    kvx::KissSettings s = settingsFor(1);  // nothing listens on port 1
    make(s);
    uint8_t signature[5];
    EXPECT_FALSE(kiss->readSignature(kInterrupt, signature));
}

Bytes readWire(int master) {
    Bytes wire;
    uint8_t b[512];
    for (ssize_t n; (n = ::read(master, b, sizeof b)) > 0;) wire.insert(wire.end(), b, b + n);
    return wire;
}

// A serial TNC that goes away for good (its device is gone): the link's
// retries run on without it and end the link with the usual report.
// A pseudo-terminal as a TNC's serial device, named by a link in a folder
// of the test's own. Taken away, the name goes before the terminal: the
// switch goes on opening it again, and the bare /dev/pts name could by then
// be another test's (another process's) pseudo-terminal, whose wire would
// then carry this switch's frames.
struct SerialDevice {
    SerialDevice() {
        int slave = -1;
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
        ::close(slave);
        char folderName[] = "/tmp/kvx-serial.XXXXXX";
        if (::mkdtemp(folderName) == nullptr) return;
        folder = folderName;
        path = folder + "/tnc";
        if (::symlink(name, path.c_str()) != 0) path.clear();
    }
    ~SerialDevice() {
        takeAway();
        if (!folder.empty()) ::rmdir(folder.c_str());
    }
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;
    bool ready() const { return master >= 0 && !path.empty(); }
    void takeAway() {
        if (!path.empty()) ::unlink(path.c_str());
        if (master >= 0) ::close(master);
        master = -1;
    }

    int master = -1;
    std::string folder;
    std::string path;
};

TEST(KissSerial, ALinkWhoseTncStaysAwayEndsWhenItsRetriesRunOut) {
    SerialDevice device;
    ASSERT_TRUE(device.ready());
    const int master = device.master;
    ASSERT_EQ(::fcntl(master, F_SETFL, O_NONBLOCK), 0);
    kvx::KissSettings s;
    s.callsign = kvx::test::callsign("W1AAA");
    s.link.version22 = false;  // the scripted far station speaks v2.0
    s.link.retries = 3;
    kvx::KissPortSettings p;
    p.kind = kvx::KissPortSettings::Kind::Serial;
    p.device = device.path;
    s.ports.push_back(p);
    molt::MemoryClock clock;
    molt::MemoryMonotonicClock monotonic;
    auto owned = kvx::makeKissSwitch(s, kvx::SwitchEnvironment{clock, monotonic});
    kvx::StationSwitch& kiss = *owned;
    uint8_t signature[5];
    ASSERT_TRUE(kiss.readSignature(kInterrupt, signature));
    kiss.setPortFlags(kHostPort, 2, 0);
    std::string told;
    const auto take = [&] {
        uint8_t b[350];
        for (uint16_t n; (n = kiss.receiveData(kHostPort, b, sizeof b)) != 0;) told.append(reinterpret_cast<char*>(b), n);
    };
    const auto sendLine = [&](const std::string& line) {
        kiss.sendData(kHostPort, reinterpret_cast<const uint8_t*>(line.data()), static_cast<uint16_t>(line.size()));
    };
    const auto toldHas = [&](const std::string& what) {
        return eventually([&] { return told.find(what) != std::string::npos; }, take);
    };

    sendLine("C W2BBB\r");
    Bytes wire;
    ASSERT_TRUE(eventually([&] { return wire.size() > 3 && wire.back() == 0xC0; }, [&] {
        const Bytes more = readWire(master);
        wire.insert(wire.end(), more.begin(), more.end());
    }));
    const Bytes ua = kvxtest::kissEncode(0x00, frameFrom("UA R F"));
    ASSERT_EQ(::write(master, ua.data(), ua.size()), static_cast<ssize_t>(ua.size()));
    ASSERT_TRUE(toldHas("*** CONNECTED to W2BBB\r"));

    device.takeAway();
    ASSERT_TRUE(toldHas("lost: the device hung up; reopening\r"
                        "*** The link to W2BBB waits for the TNC: it ends if its retries run out first\r"));
    sendLine("hello\r");
    EXPECT_EQ(kiss.getState(kHostPort).cx, 2) << "the link holds while its retries last";
    int seconds = 0;
    for (; seconds < 120 && told.find("*** Failure with W2BBB\r") == std::string::npos; ++seconds) {
        monotonic.advance(1000);
        take();
    }
    EXPECT_NE(told.find("*** Failure with W2BBB\r"), std::string::npos) << told;
    EXPECT_GE(seconds, 3 + 6 + 12) << "T1, doubled with each retry";
    EXPECT_EQ(kiss.getState(kHostPort).cx, 0);
}

// A serial TNC, played by the far end of a pseudo-terminal: raw 8N1, and
// a device that goes away is reported.
TEST(KissSerial, FramesBothWaysAndADeviceThatGoesAway) {
    SerialDevice device;
    ASSERT_TRUE(device.ready());
    const int master = device.master;
    kvx::KissSettings s;
    s.callsign = kvx::test::callsign("W1AAA");
    s.link.version22 = false;  // the scripted far station speaks v2.0
    kvx::KissPortSettings p;
    p.kind = kvx::KissPortSettings::Kind::Serial;
    p.device = device.path;
    p.speed = 19200;
    s.ports.push_back(p);
    molt::MemoryClock clock;
    molt::MemoryMonotonicClock monotonic;
    auto owned = kvx::makeKissSwitch(s, kvx::SwitchEnvironment{clock, monotonic});
    kvx::StationSwitch& kiss = *owned;
    uint8_t signature[5];
    ASSERT_TRUE(kiss.readSignature(kInterrupt, signature));
    kiss.setPortFlags(kHostPort, 2, 0x80);

    const std::string line = "U \xC0\xDB\r";
    kiss.sendData(kHostPort, reinterpret_cast<const uint8_t*>(line.data()), static_cast<uint16_t>(line.size()));
    Bytes wire;
    ASSERT_TRUE(eventually([&] { return !wire.empty() && wire.back() == 0xC0 && wire.size() > 3; }, [&] {
        uint8_t b[512];
        const ssize_t n = ::read(master, b, sizeof b);
        if (n > 0) wire.insert(wire.end(), b, b + n);
    }));
    Bytes expected = kvxtest::kissEncode(0x00, frameFrom("UI C", "W1AAA", "CQ", Bytes{0xC0, 0xDB}));
    EXPECT_EQ(wire, expected);

    const Bytes heard = kvxtest::kissEncode(0x00, frameFrom("UI C", "W2BBB", "CQ", Bytes{'7'}));
    ASSERT_EQ(::write(master, heard.data(), heard.size()), static_cast<ssize_t>(heard.size()));
    uint8_t record[350] = {};
    EXPECT_TRUE(eventually([&] { return kiss.fetchMonitorFrame(kHostPort, record) != 0 && record[2] == 1; }))
        << "the heard frame in the monitor, after the one sent";

    device.takeAway();
    std::string told;
    EXPECT_TRUE(eventually([&] { return told.find("lost") != std::string::npos; }, [&] {
        uint8_t b[350];
        const uint16_t n = kiss.receiveData(kHostPort, b, sizeof b);
        told.append(reinterpret_cast<char*>(b), n);
    }));
}

}  // namespace
