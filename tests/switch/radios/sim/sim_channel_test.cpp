// The simulated channel as our station's data link meets it: sessions with
// the far stations over a clean and a lossy channel and along digipeaters,
// flow control that holds either side back without losing a byte, a call
// that nobody answers, the same frames for the same seed, the air time
// frames take, and other stations' traffic.
#include "switch/radios/sim/sim_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/switch/radios/sim/channel_rig.h"
#include "switch/radios/sim/replay_traffic.h"
#include "switch/radios/sim/sim_stations.h"

namespace kvx {
namespace {

using ax25::FrameKind;
using ax25::LinkState;
using test::AirFrame;
using test::callOf;
using test::ChannelRig;
using test::quietChannel;

std::string greetingOf(StationKind kind, const char* station) {
    const Callsign self = callOf(station), caller = callOf("N0CALL");
    StationReply reply;
    stationGreeting({kind, self, caller}, reply);
    return std::string(reply.text, reply.length);
}

std::string answerOf(StationKind kind, const char* station, std::string_view line) {
    const Callsign self = callOf(station), caller = callOf("N0CALL");
    StationReply reply;
    stationAnswer({kind, self, caller}, line, reply);
    return std::string(reply.text, reply.length);
}

struct Session {
    std::string received;
    std::vector<LinkEvent> events;
    std::vector<AirFrame> heard, sent;
    uint64_t lost = 0;
    int farLinksLeft = -1;
};

// Connect to the board, read message 3, say bye; the board ends the link.
Session boardSession(const SimSettings& settings, int port, const std::vector<const char*>& via) {
    ChannelRig rig(settings);
    rig.connect("W1BBS", port, via);
    const std::string greeting = greetingOf(StationKind::Board, "W1BBS");
    const std::string message = answerOf(StationKind::Board, "W1BBS", "R 3");
    const std::string bye = answerOf(StationKind::Board, "W1BBS", "B");
    EXPECT_TRUE(rig.runUntil([&] { return rig.received.size() >= greeting.size(); }, 120000));
    rig.send("R 3\r");
    EXPECT_TRUE(rig.runUntil([&] { return rig.received.size() >= greeting.size() + message.size(); }, 120000));
    rig.send("B\r");
    EXPECT_TRUE(rig.runUntil([&] { return rig.link.state() == LinkState::Disconnected; }, 120000));
    // The far end may still wait for the answer to its DISC.
    EXPECT_TRUE(rig.runUntil([&] { return rig.channel.farLinksInUse() == 0; }, 120000));
    EXPECT_EQ(rig.received, greeting + message + bye);
    EXPECT_NE(rig.received.find("Subject: Swap meet Saturday"), std::string::npos);
    return {rig.received, rig.events, rig.heard, rig.sent, rig.channel.lostFrames(), rig.channel.farLinksInUse()};
}

TEST(SimChannel, ABoardSessionCarriesEveryByteWhateverTheChannel) {
    struct Case {
        const char* name;
        double loss;
        uint64_t seed;
        uint32_t bitRate;
        int port;
        std::vector<const char*> via;
    };
    const Case cases[] = {
        {"clean, direct", 0.0, 1, 9600, 0, {}},
        {"a fifth of the frames lost", 0.2, 3, 9600, 0, {}},
        {"lossy, 1200 bd, two digipeaters on port 3", 0.2, 5, 1200, 2, {"W3DIG", "W4DIG-2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimSettings s = quietChannel();
        s.loss = c.loss;
        s.seed = c.seed;
        s.bitRate = c.bitRate;
        const Session session = boardSession(s, c.port, c.via);
        EXPECT_EQ(session.events, (std::vector<LinkEvent>{LinkEvent::Connected, LinkEvent::Disconnected}));
        EXPECT_EQ(session.lost > 0, c.loss > 0);
        // Our station hears the board on the port it called on, and only there.
        for (const AirFrame& f : session.heard) EXPECT_EQ(f.port, c.port + 1);
    }
}

TEST(SimChannel, TheSameSeedGivesTheSameFramesAtTheSameTimes) {
    SimSettings s = quietChannel();
    s.loss = 0.2;
    s.seed = 9;
    const Session first = boardSession(s, 0, {});
    const Session again = boardSession(s, 0, {});
    EXPECT_EQ(first.heard, again.heard);
    EXPECT_EQ(first.sent, again.sent);
    s.seed = 10;
    const Session other = boardSession(s, 0, {});
    EXPECT_NE(first.heard, other.heard);
}

// Lines of every byte value but CR, each line starting at another value so
// that a line out of place shows.
std::string everyByteLine(int shift) {
    std::string line;
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>((b + shift) % 256);
        if (c != '\r') line += c;
    }
    return line + '\r';
}

TEST(SimChannel, TheEchoReturnsEveryByteWhileEachSideHoldsTheOtherBack) {
    ChannelRig rig;
    rig.connect("W1ECHO");
    const std::string greeting = greetingOf(StationKind::Echo, "W1ECHO");
    ASSERT_TRUE(rig.runUntil([&] { return rig.received == greeting; }, 10000));

    // More than the far station can hold while our side will not take its
    // replies: its link, then its replies, then what it has not read fill,
    // and it says it is busy.
    std::string lines;
    for (int i = 0; i < 80; ++i) lines += everyByteLine(i * 7);
    rig.link.setOwnBusy(true, rig.now);
    rig.send(lines);
    ASSERT_TRUE(rig.runUntil([&] { return rig.heardFrom("W1ECHO", FrameKind::RNR) > 0; }, 300000, 5));
    EXPECT_FALSE(rig.sentAll());
    rig.link.setOwnBusy(false, rig.now);
    ASSERT_TRUE(rig.runUntil([&] { return rig.received.size() >= greeting.size() + lines.size(); }, 600000, 5));
    EXPECT_EQ(rig.received, greeting + lines);
    EXPECT_EQ(rig.events, std::vector<LinkEvent>{LinkEvent::Connected});
}

TEST(SimChannel, ACallToAStationNobodyHasGetsNoAnswer) {
    ax25::LinkSettings link;
    link.retries = 3;
    ChannelRig rig(quietChannel(), nullptr, link);
    rig.connect("W9XYZ", 1);
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.state() == LinkState::Disconnected; }, 300000, 5));
    EXPECT_EQ(rig.events, std::vector<LinkEvent>{LinkEvent::Failure});
    EXPECT_TRUE(rig.heard.empty());
    EXPECT_EQ(rig.sent.size(), 4u);  // the SABM and its three retries
    EXPECT_EQ(rig.channel.farLinksInUse(), 0);
}

// The air time of a frame of `length` bytes at `bitRate`, to the millisecond
// it ends in: its bytes and four of flags and FCS.
uint64_t airMs(size_t length, uint64_t bitRate) {
    return bitRate == 0 ? 0 : ((length + 4) * 8 * 1000 + bitRate - 1) / bitRate;
}

TEST(SimChannel, FramesTakeTheirAirTimeAndWaitForABusyPort) {
    struct Case {
        const char* name;
        uint32_t bitRate;
        uint32_t delayMs;
        std::vector<const char*> via;
    };
    const Case cases[] = {
        {"1200 bd, direct", 1200, 100, {}},
        {"1200 bd, two digipeaters", 1200, 100, {"W3DIG", "W4DIG"}},
        {"300 bd, direct", 300, 0, {}},
        {"no air time", 0, 250, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimSettings s = quietChannel();
        s.bitRate = c.bitRate;
        s.delayMs = c.delayMs;
        ChannelRig rig(s);
        const uint64_t start = rig.now;
        rig.connect("W1TEST", 0, c.via);
        ASSERT_TRUE(rig.runUntil([&] { return rig.heardFrom("W1TEST", FrameKind::I) >= 3; }, 60000));

        // The SABM and the UA are as long as each other; each is sent once
        // by its sender and once by every digipeater.
        const uint64_t sendings = c.via.size() + 1;
        const size_t length = 2 * 7 + 7 * c.via.size() + 1;
        ASSERT_EQ(rig.heard[0].bytes.size(), length);
        EXPECT_EQ(rig.heard[0].atMs - start, 2 * sendings * (airMs(length, c.bitRate) + c.delayMs));

        // The greeting's I frames go on the air together: each waits for
        // the one before, so they arrive one air time apart.
        std::vector<AirFrame> info;
        for (const AirFrame& f : rig.heard)
            if (f.bytes.size() > length + 1) info.push_back(f);
        ASSERT_GE(info.size(), 3u);
        info.resize(3);  // later ones may be sent again after a slow acknowledgement
        for (size_t i = 1; i < info.size(); ++i)
            EXPECT_EQ(info[i].atMs - info[i - 1].atMs, sendings * airMs(info[i].bytes.size(), c.bitRate)) << i;
    }
}

// A KISS capture of two frames, on KISS ports 0 and 2.
std::vector<uint8_t> twoFrameCapture(test::Bytes& first, test::Bytes& second) {
    auto ui = [](const char* from, const char* text) {
        test::Bytes f(64);
        ax25::FrameBuilder b(f.data(), f.size());
        b.addresses(callOf("BEACON"), callOf(from), ax25::Role::Command)
            .control(ax25::uControl(ax25::Unnumbered::UI, false))
            .pid(ax25::kPidNoLayer3)
            .bytes(text, std::char_traits<char>::length(text));
        f.resize(b.size());
        return f;
    };
    first = ui("W2AAA", "first");
    second = ui("W3BBB", "second");
    std::vector<uint8_t> kiss{0xC0, 0x00};
    kiss.insert(kiss.end(), first.begin(), first.end());
    kiss.insert(kiss.end(), {0xC0, 0xC0, 0x20});
    kiss.insert(kiss.end(), second.begin(), second.end());
    kiss.push_back(0xC0);
    return kiss;
}

TEST(SimChannel, OtherTrafficIsHeardAtItsTimeHeldWhileUnreadAndSkippedAfterAPause) {
    test::Bytes first, second;
    ChannelRig rig(quietChannel(), ReplayTraffic::fromBytes(twoFrameCapture(first, second), 500, 1000));
    rig.runUntil([] { return false; }, 2000);
    const std::vector<AirFrame> expected = {
        {1500, 1, first}, {2000, 3, second}, {2500, 1, first}, {3000, 3, second}};
    EXPECT_EQ(rig.heard, expected);

    rig.step(500, false);  // the station does not read this time
    EXPECT_EQ(rig.heard.size(), 4u);
    rig.step(100);
    ASSERT_EQ(rig.heard.size(), 5u);
    EXPECT_EQ(rig.heard[4], (AirFrame{3600, 1, first}));

    // A minute away: only the last 20 s of traffic are made up.
    rig.now += 60000;
    rig.serviceNow();
    EXPECT_EQ(rig.heard.size(), 5u + 41u);
}

// The channel takes a frame as long as the longest radio frame, past what a
// monitor record holds, and refuses and counts a longer one.
TEST(SimChannel, FrameLengthsAtTheEdges) {
    struct Case {
        size_t length;
        bool taken;
    };
    const Case cases[] = {{331, true}, {332, true}, {600, false},
                          {SimChannel::kMaxFrame, true}, {SimChannel::kMaxFrame + 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        ChannelRig rig;
        test::Bytes frame = test::frameFrom("UI C", "N0CALL", "CQ");
        frame.resize(c.length, 'u');
        EXPECT_EQ(rig.channel.port(0).send(frame.data(), frame.size()), c.taken);
        EXPECT_EQ(rig.channel.port(0).counts().notSent, c.taken ? 0u : 1u);
    }
}

// The longest information field in I frames of `frames`, read as a link of
// `extended` reads them.
size_t longestInformation(const std::vector<AirFrame>& frames, bool extended) {
    size_t most = 0;
    for (const AirFrame& f : frames) {
        ax25::ParsedFrame p;
        if (!ax25::parseFrame(f.bytes.data(), f.bytes.size(), p)) continue;
        if (extended && !ax25::readExtended(p)) continue;
        if (p.kind == FrameKind::I) most = std::max(most, p.infoLength);
    }
    return most;
}

// Information fields past what a monitor record holds cross the channel
// whole, both ways, at the N1 that the setting and XID allow.
TEST(SimChannel, InformationFieldsOfUpTo512BytesCrossWholeBothWays) {
    struct Case {
        const char* name;
        bool version22;
        size_t paclen;
        size_t wantLongest;  // the longest I field either side sends
    };
    const Case cases[] = {
        {"v2.2, PACLEN 512, window 63", true, 512, 512},
        {"v2.0 set to PACLEN 512", false, 512, 512},
        {"v2.2, PACLEN 300", true, 300, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ax25::LinkSettings settings;
        settings.version22 = c.version22;
        settings.paclen = c.paclen;
        settings.window = 7;
        settings.extendedWindow = 63;
        SimSettings s = quietChannel();
        s.bitRate = 9600;
        ChannelRig rig(s, nullptr, settings);
        rig.connect("W1ECHO");
        const std::string greeting = greetingOf(StationKind::Echo, "W1ECHO");
        ASSERT_TRUE(rig.runUntil([&] { return rig.received == greeting; }, 20000));
        EXPECT_EQ(rig.link.extended(), c.version22);
        std::string lines;
        for (int i = 0; i < 40; ++i) lines += everyByteLine(i * 11);
        // Held back while we send, the echo's answers gather in its link's
        // queue, so that it too sends frames as long as N1 lets it.
        rig.link.setOwnBusy(true, rig.now);
        rig.send(lines);
        ASSERT_TRUE(rig.runUntil(
            [&] { return rig.sentAll() || rig.heardFrom("W1ECHO", FrameKind::RNR) > 0; }, 600000, 5));
        rig.link.setOwnBusy(false, rig.now);
        ASSERT_TRUE(rig.runUntil([&] { return rig.received.size() >= greeting.size() + lines.size(); }, 600000, 5));
        EXPECT_EQ(rig.received, greeting + lines);
        EXPECT_EQ(longestInformation(rig.sent, c.version22), c.wantLongest);
        EXPECT_EQ(longestInformation(rig.heard, c.version22), c.wantLongest);
        EXPECT_EQ(rig.link.status().n1, c.paclen);
        EXPECT_EQ(rig.events, std::vector<LinkEvent>{LinkEvent::Connected});
    }
}

}  // namespace
}  // namespace kvx
