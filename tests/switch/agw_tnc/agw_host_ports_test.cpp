// Several host ports on one AGW server connection, as the resident switch
// serves them: each port has its own link, and the server's frames go to
// the port whose link they name; a station calling in takes an idle port;
// one far station is linked from one port at a time; a port that stops
// taking what it is sent holds the others only for a bounded time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "tests/switch/agw_tnc/agw_switch_rig.h"

namespace {

using namespace agwtest;

constexpr uint8_t kSecondPort = 2;

// Port 1 is the rig's kHostPort and port 2 is added here. Both use the station call W1AAA, so only
// the far station's call, and the radio port, tell their links apart.
class AgwHostPortsTest : public AgwSwitchTest {
protected:
    // Both ports attached and greeted, port 2 with monitoring as asked.
    void startBoth(uint16_t secondCx = 0x80) {
        start();
        agw->setPortFlags(kSecondPort, 2, secondCx);
        // Reading the greeting also empties port 2, so that later checks for an empty string see
        // only what the test itself caused.
        ASSERT_NE(received(kSecondPort).find("\r"), std::string::npos) << "port 2 is greeted";
    }
    // A new switch on a new server connection, with the ports attached
    // (the second only when its CX is given) and the radio ports known.
    void fresh(const std::string& portList, uint16_t firstCx = 0x80, int secondCx = 0x80) {
        server.dropClient();
        make(settingsFor(server.port()));
        // Taken before the ports are attached, so it is the number the new connection will get:
        // after one connection it is 2. Waiting for that number keeps the former switch's frames
        // from being taken for the new one's.
        const int connection = server.connections() + 1;
        uint8_t signature[5];
        ASSERT_TRUE(agw->readSignature(kInterrupt, signature));
        agw->setPortFlags(kHostPort, 2, firstCx);
        if (secondCx >= 0) agw->setPortFlags(kSecondPort, 2, static_cast<uint16_t>(secondCx));
        // The port list is the answer to the 'G' request, so it is sent only once the opening
        // requests have arrived.
        ASSERT_TRUE(serverGot(connection, "RXGkm"));
        server.send('G', 0, "", "", portList);
        // Empties the ports of their greetings, so that each case starts with nothing waiting.
        received(kHostPort);
        if (secondCx >= 0) received(kSecondPort);
    }
    // The stations must differ, because a second link to the same station over the same radio port
    // is refused.
    void bothLinked() {
        connectTo("C W2BBB", kHostPort, "W2BBB");
        connectTo("C W3CCC", kSecondPort, "W3CCC");
    }
    // Counts over the whole list the server returns, not just the latest step, so a test that
    // repeats a step compares with an earlier count.
    int countOf(char kind, const std::string& to) {
        int n = 0;
        for (const auto& m : server.received()) n += m.kind == kind && m.to == to ? 1 : 0;
        return n;
    }
};

// Besides data, the session details and the count of outstanding frames must stay with their port.
// Each check on one port is paired with one that the other port saw nothing of it.
TEST_F(AgwHostPortsTest, TwoPortsHoldLinksToTwoStationsAndEachGetsItsOwnData) {
    startBoth();
    connectTo("C W2BBB", kHostPort, "W2BBB");
    EXPECT_EQ(received(kSecondPort), "") << "port 1's link event went to port 2";
    connectTo("C W3CCC", kSecondPort, "W3CCC");
    EXPECT_EQ(received(kHostPort), "") << "port 2's link event went to port 1";

    struct Case {
        const char* far;
        uint8_t port;      // where its data belongs
        uint8_t otherPort;
    };
    const Case cases[] = {{"W2BBB", kHostPort, kSecondPort}, {"W3CCC", kSecondPort, kHostPort}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.far);
        molt::SessionInfo info;
        EXPECT_EQ(sessionCall(info, c.port), c.far);
        EXPECT_EQ(info.ax, 0x0201);
        // The frame is addressed to W1AAA whichever port it is meant for; the sender's call alone
        // decides where it goes.
        server.send('D', 0, c.far, "W1AAA", std::string("from ") + c.far + "\r", 0xF0);
        EXPECT_EQ(receivedUntil("\r", c.port), std::string("from ") + c.far + "\r");
        EXPECT_EQ(received(c.otherPort), "");

        send("to the far station\r", c.port);
        ASSERT_TRUE(eventually([&] { return lastMessage().kind == 'D'; }, [&] { agw->upkeep(); }));
        EXPECT_EQ(lastMessage().to, c.far);
        EXPECT_EQ(lastMessage().data, "to the far station\r");

        // The query for outstanding frames is timed by the test's monotonic clock, so advancing it
        // brings the query on without a real wait.
        clock.monotonic.advance(kOverOneSecond);
        ASSERT_TRUE(eventually([&] { return countOf('Y', c.far) > 0; }, [&] { agw->upkeep(); }));
        // The count is four bytes, lowest first, and differs by port: 5 for port 1 and 6 for port
        // 2. A count delivered to the wrong port would therefore show in BX.
        server.send('Y', 0, "W1AAA", c.far, std::string(1, static_cast<char>(c.port + 4)) + "\0\0\0"s);
        EXPECT_TRUE(eventually([&] { return sessionCall(info, c.port) == c.far && info.bx == c.port + 4; },
                               [&] { agw->upkeep(); }));
        sessionCall(info, c.otherPort);
        EXPECT_NE(info.bx, c.port + 4) << "the outstanding count went to the other port";
    }
}

// Both cases run on one switch and one server connection, so the second also shows that the ports
// can be linked again after their links ended.
TEST_F(AgwHostPortsTest, OneLinkEndingLeavesTheOtherUp) {
    struct Case {
        const char* name;
        bool endedHere;  // ESC on port 1, or the far station ends it
    };
    const Case cases[] = {{"ended by the far station", false}, {"ended here", true}};
    startBoth();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bothLinked();
        // Ending the link here only sends the request; the port hears of the end when the server's
        // own 'd' frame comes, which is why both cases go on with the same frame.
        if (c.endedHere) {
            agw->sessionRequest(kHostPort, 2);
            ASSERT_TRUE(eventually([&] { return lastMessage().kind == 'd'; }, [&] { agw->upkeep(); }));
            EXPECT_EQ(lastMessage().to, "W2BBB");
        }
        server.send('d', 0, "W2BBB", "W1AAA", "*** DISCONNECTED From Station W2BBB\r\0"s);
        EXPECT_EQ(receivedUntil("\r", kHostPort), "*** DISCONNECTED from W2BBB\r");
        EXPECT_EQ(stateAfterAck(kHostPort).cx, 0);

        EXPECT_EQ(received(kSecondPort), "");
        const molt::SwitchState second = agw->getState(kSecondPort);
        // DX of 0 says that no change of state is waiting on port 2, and CX other than 0 that it
        // still has its link.
        EXPECT_EQ(second.dx, 0);
        EXPECT_NE(second.cx, 0);
        server.send('D', 0, "W3CCC", "W1AAA", "still here\r", 0xF0);
        EXPECT_EQ(receivedUntil("\r", kSecondPort), "still here\r");
        // Port 1 is at its node again.
        const int dataSent = countOf('D', "W3CCC");
        // "P" is a command to the node, answered with the list of radio ports. If port 1 were
        // still taken for linked, the line would go out as a 'D' frame instead, so the number of
        // those must not grow.
        send("P\r", kHostPort);
        EXPECT_NE(received(kHostPort).find("test radio"), std::string::npos);
        EXPECT_EQ(countOf('D', "W3CCC"), dataSent) << "port 1's line went to port 2's far station";

        // Port 2's link is ended as well, because the next case connects both ports anew.
        server.send('d', 0, "W3CCC", "W1AAA", "*** DISCONNECTED From Station W3CCC\r\0"s);
        EXPECT_EQ(receivedUntil("\r", kSecondPort), "*** DISCONNECTED from W3CCC\r");
        stateAfterAck(kSecondPort);
    }
}

TEST_F(AgwHostPortsTest, APortLeftByItsProgramEndsOnlyItsOwnLink) {
    startBoth();
    bothLinked();
    EXPECT_EQ(agw->setPortFlags(kSecondPort, 0, 0), 0);
    ASSERT_TRUE(eventually([&] { return lastMessage().kind == 'd'; }, [&] { agw->upkeep(); }));
    EXPECT_EQ(lastMessage().to, "W3CCC");
    // The condition is expected to stay false for all of kQuietMs, with upkeep running, so a late
    // close is caught too.
    EXPECT_FALSE(eventually([&] { return server.clientClosed(); }, [&] { agw->upkeep(); }, kQuietMs))
        << "the server connection went with one port";
    EXPECT_EQ(server.kinds(1).find('x'), std::string::npos);
    server.send('D', 0, "W2BBB", "W1AAA", "port 1 goes on\r", 0xF0);
    EXPECT_EQ(receivedUntil("\r", kHostPort), "port 1 goes on\r");

    agw->setPortFlags(kHostPort, 0, 0);
    EXPECT_TRUE(eventually([&] { return server.clientClosed(); }));
    // The kinds are in order of sending: 'd' for port 2's link, 'd' for port 1's, then 'x', which
    // goes out only when the last port has left.
    EXPECT_EQ(server.kinds(1).substr(server.kinds(1).size() - 3), "ddx");
}

TEST_F(AgwHostPortsTest, AStationCallingInTakesTheLowestIdlePortOrIsSentAway) {
    struct Case {
        const char* name;
        bool firstLinked, secondLinked;
        uint8_t expected;  // 0: refused
    };
    const Case cases[] = {
        {"both idle", false, false, kHostPort},
        {"port 1 linked", true, false, kSecondPort},
        {"both linked", true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An ASSERT inside fresh returns only from fresh; this wrapper ends the test as well, so
        // no case runs on a half-built switch.
        ASSERT_NO_FATAL_FAILURE(fresh("1;Port1 test radio;\0"s));
        if (c.firstLinked) connectTo("C W2BBB", kHostPort, "W2BBB");
        if (c.secondLinked) connectTo("C W3CCC", kSecondPort, "W3CCC");

        // "To Station" is how the server announces a station calling in; the answer to a connect
        // made from here reads "With Station".
        server.send('C', 0, "W5EEE", "W1AAA", "*** CONNECTED To Station W5EEE\r\0"s);
        // With no idle port the caller is sent a disconnect, and neither operator sees anything of
        // the call.
        if (c.expected == 0) {
            ASSERT_TRUE(eventually([&] { return lastMessage().kind == 'd'; }, [&] { agw->upkeep(); }));
            EXPECT_EQ(lastMessage().to, "W5EEE");
            EXPECT_EQ(received(kHostPort), "");
            EXPECT_EQ(received(kSecondPort), "");
            continue;
        }
        const uint8_t other = c.expected == kHostPort ? kSecondPort : kHostPort;
        EXPECT_EQ(receivedUntil("\r", c.expected), "*** CONNECTED to W5EEE\r");
        EXPECT_EQ(received(other), "");
        molt::SessionInfo info;
        EXPECT_EQ(sessionCall(info, c.expected), "W5EEE");
        EXPECT_NE(stateAfterAck(c.expected).cx, 0);
        server.send('D', 0, "W5EEE", "W1AAA", "hello from W5EEE\r", 0xF0);
        EXPECT_EQ(receivedUntil("\r", c.expected), "hello from W5EEE\r");
        EXPECT_EQ(received(other), "");
    }
}

// Port 2 is left while its connect is under way, and the server's answer
// to it crosses the disconnect: it is no station calling port 1.
TEST_F(AgwHostPortsTest, TheAnswerToAConnectWhosePortWasLeftIsNoCaller) {
    startBoth();
    send("C W3CCC\r", kSecondPort);
    // The connect must have reached the server before port 2 is left; otherwise there would be no
    // request for its answer to cross with the disconnect.
    ASSERT_TRUE(eventually([&] { return lastMessage().kind == 'C'; }, [&] { agw->upkeep(); }));
    agw->setPortFlags(kSecondPort, 0, 0);
    ASSERT_TRUE(eventually([&] { return countOf('d', "W3CCC") == 1; }, [&] { agw->upkeep(); }));
    server.send('C', 0, "W3CCC", "W1AAA", "*** CONNECTED With Station W3CCC\r\0"s);
    // The first 'd' went out when the port was left. The late answer means the link came up all
    // the same, so a second one has to end it.
    EXPECT_TRUE(eventually([&] { return countOf('d', "W3CCC") == 2; }, [&] { agw->upkeep(); }))
        << "the link nobody wants is not ended";
    EXPECT_EQ(received(kHostPort), "");
    EXPECT_EQ(agw->getState(kHostPort).cx, 0);
}

// A link is known by the far station together with the radio port, so W2BBB can be linked again
// over radio port 2. A link still being set up counts as taken, since the server's frames could
// not be told apart later.
TEST_F(AgwHostPortsTest, ASecondLinkToTheSameStationIsRefused) {
    struct Case {
        const char* name;
        bool firstConnected;   // else only connecting
        const char* command;   // on port 2
        bool refused;
    };
    const Case cases[] = {
        {"connected, same radio port", true, "C W2BBB", true},
        {"still connecting, same radio port", false, "C W2BBB", true},
        {"same station on the other radio port", true, "C 2 W2BBB", false},
        {"another station", true, "C W3CCC", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(fresh("2;Port1 test radio;Port2 other radio;\0"s));
        if (c.firstConnected) {
            connectTo("C W2BBB", kHostPort, "W2BBB");
        } else {
            send("C W2BBB\r", kHostPort);
            ASSERT_TRUE(eventually([&] { return lastMessage().kind == 'C'; }, [&] { agw->upkeep(); }));
            // Takes up port 1's change to connecting, so that it is not still waiting when port 2
            // gives its command.
            stateAfterAck(kHostPort);
        }
        // The last message may still be port 1's own 'C', so a new connect is recognized only if
        // the list has grown as well.
        const size_t sent = server.received().size();
        send(std::string(c.command) + "\r", kSecondPort);
        if (c.refused) {
            EXPECT_EQ(receivedUntil("\r", kSecondPort), "*** Already connected to W2BBB on another host port: end that link first\r");
            EXPECT_FALSE(eventually([&] { return server.received().size() > sent && lastMessage().kind == 'C'; },
                                    [&] { agw->upkeep(); }, kQuietMs));
            const molt::SwitchState state = agw->getState(kSecondPort);
            EXPECT_EQ(state.dx, 0);
            EXPECT_EQ(state.cx, 0);
        } else {
            ASSERT_TRUE(eventually([&] { return server.received().size() > sent && lastMessage().kind == 'C'; },
                                   [&] { agw->upkeep(); }));
            EXPECT_EQ(received(kSecondPort), "");
            // The server does not answer this connect, so CX is already other than 0 while the
            // link is only being set up.
            EXPECT_NE(stateAfterAck(kSecondPort).cx, 0);
        }
        EXPECT_EQ(received(kHostPort), "");
        EXPECT_EQ(linkState(kHostPort),
                  c.firstConnected ? kvx::HostLinkState::Connected : kvx::HostLinkState::Connecting);
    }
}

// Port 1's terminal takes nothing while the server sends port 1 more than it
// holds (its far station's data, or monitor records), then something for
// port 2. Alone, port 1 holds the stream as long as it takes and loses
// nothing; with port 2 attached, it holds it for kStreamHoldMs of the
// monotonic clock, then what it has no room for is dropped and counted, and
// port 2 gets its share.
TEST_F(AgwHostPortsTest, AFullPortHoldsTheStreamAloneOrForABoundedTime) {
    struct Case {
        const char* name;
        bool secondAttached;
        bool records;  // else data
    };
    const Case cases[] = {
        {"data, one port attached", false, false},
        {"data, two ports attached", true, false},
        {"monitor records, one port attached", false, true},
        {"monitor records, two ports attached", true, true},
    };
    const std::string heard = "\x86\xa2\x40\x40\x40\x40\xe0\xae\x64\x84\x84\x84\x40\xe1\x03\xf0x"s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(fresh("1;Port1 test radio;\0"s, 0x80, c.secondAttached ? 0x80 : -1));
        connectTo("C W2BBB", kHostPort, "W2BBB");
        if (c.secondAttached) connectTo("C W3CCC", kSecondPort, "W3CCC");

        std::string flood, text;
        uint64_t frames = 0;
        if (c.records) {
            // 600 records more than the ring has room for, so port 1 must overflow unless the
            // stream is held.
            frames = kvx::MonitorRing::kCapacity + 600;
            for (uint64_t i = 0; i < frames; ++i) flood += kvxtest::agwBytes('K', 0, "W2BBB", "CQ", "\0"s + heard);
        } else {
            // Each line is 22 bytes, and they are added until the text is at least twice
            // kReceiveSize.
            for (int i = 0; text.size() < 2 * kvx::HostPorts::kReceiveSize; ++i) {
                char line[40];
                std::snprintf(line, sizeof line, "line %05d for port 1\r", i);
                flood += kvxtest::agwBytes('D', 0, "W2BBB", "W1AAA", line, 0xF0);
                text += line;
            }
        }
        // Port 2's line is last in the same stream, so it can be reached only after all of port
        // 1's flood has been taken or dropped.
        flood += kvxtest::agwBytes('D', 0, "W3CCC", "W1AAA", "for port 2\r", 0xF0);
        // Sent from a thread of its own, because the send can block while the switch holds the
        // stream and reads nothing.
        std::thread sender([&] { server.send(flood); });

        // Port 2's terminal takes what comes; port 1's takes nothing.
        std::string second;
        uint64_t secondRecords = 0;
        uint8_t buffer[350];
        // Empties port 2 on every turn, so that only port 1 can be the one that holds the stream.
        const auto readSecond = [&] {
            agw->upkeep();
            if (!c.secondAttached) return;
            for (uint16_t n; (n = agw->receiveData(kSecondPort, buffer, sizeof buffer)) != 0;)
                second.append(reinterpret_cast<char*>(buffer), n);
            while (agw->fetchMonitorFrame(kSecondPort, buffer) != 0) ++secondRecords;
        };
        // The condition is never true, so this simply runs for 300 ms of real time. The monotonic
        // clock stands still meanwhile, so port 1's time cannot run out yet.
        eventually([] { return false; }, readSecond, 300);
        EXPECT_EQ(second, "") << "port 2 got its line before port 1 had held the stream for its time";
        const int wait = agw->millisecondsToNextEvent();
        EXPECT_GE(wait, 0);
        EXPECT_LE(wait, static_cast<int>(kvx::AgwTnc::kStreamHoldMs));

        testing::internal::CaptureStderr();
        // Goes just past the limit. With port 2 attached the hold ends here, and the notice about
        // port 1 must appear on stderr; with port 1 alone nothing may change.
        clock.monotonic.advance(kvx::AgwTnc::kStreamHoldMs + 100);
        const bool secondServed =
            eventually([&] { return second == "for port 2\r" && secondRecords == (c.records ? frames : 0); },
                       readSecond, c.secondAttached ? 5000 : kQuietMs);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(secondServed, c.secondAttached);
        EXPECT_EQ(said.find("host port 1 has not taken") != std::string::npos, c.secondAttached) << said;

        // Port 1 takes everything now.
        std::string first;
        uint64_t firstRecords = 0;
        uint64_t lostBytes = 0, lostRecords = 0;
        // Each byte and record must be either delivered or counted as lost. The losses are added
        // up because each takeLosses call gives only those since the one before. In a data case
        // frames is 0, in a record case text is empty, so one condition serves both.
        eventually([&] { return first.size() + lostBytes >= text.size() && firstRecords + lostRecords >= frames; },
                   [&] {
                       for (uint16_t n; (n = agw->receiveData(kHostPort, buffer, sizeof buffer)) != 0;)
                           first.append(reinterpret_cast<char*>(buffer), n);
                       while (agw->fetchMonitorFrame(kHostPort, buffer) != 0) ++firstRecords;
                       const molt::SwitchLosses lost = agw->takeLosses(kHostPort);
                       lostBytes += lost.receivedBytes;
                       lostRecords += lost.monitorRecords;
                   },
                   5000);
        EXPECT_EQ(first.size() + lostBytes, text.size());
        EXPECT_EQ(firstRecords + lostRecords, frames);
        // What arrived must be the beginning of what was sent: losses may cut off the end but
        // leave no gap in the middle.
        EXPECT_EQ(text.compare(0, first.size(), first), 0) << "port 1 got other bytes than the first it was sent";
        EXPECT_EQ(lostBytes > 0 || lostRecords > 0, c.secondAttached);
        if (c.secondAttached) {
            const molt::SwitchLosses lost = agw->takeLosses(kSecondPort);
            EXPECT_EQ(lost.receivedBytes, 0u);
            EXPECT_EQ(lost.monitorRecords, 0u);
        }
        // Joined only after port 1 has been emptied, since until then the sender may still be
        // blocked in its send.
        sender.join();

        // Caught up, port 1 keeps what comes again.
        server.send('D', 0, "W2BBB", "W1AAA", "after\r", 0xF0);
        EXPECT_EQ(receivedUntil("after\r", kHostPort), "after\r");
        EXPECT_EQ(agw->takeLosses(kHostPort).receivedBytes, 0u);
    }
}

}  // namespace
