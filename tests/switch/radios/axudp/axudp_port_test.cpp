// One AXUDP port against far stations' sockets on loopback: where each
// frame is sent (its next hop's peer, the default peer, nowhere), which
// datagrams it hands on and which it drops and counts, a stranger learned
// and answered, a peer looked up again after its look-up failed, and IPv6.
// Only the sockets are waited for, each with a deadline.
#include "switch/radios/axudp/axudp_port.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/switch/agw_tnc/fake_agw_server.h"
#include "tests/switch/link/link_rig.h"
#include "tests/switch/net/fake_resolver.h"
#include "tests/switch/radios/axudp/udp_peer.h"

namespace {

using kvx::test::Bytes;
using kvx::test::frameFrom;
using kvxtest::eventually;
using kvxtest::KeptEvents;
using kvxtest::UdpPeer;
namespace axudp = kvx::axudp;

Bytes datagramOf(const Bytes& frame) {
    Bytes out(axudp::kMaxDatagram);
    out.resize(axudp::encode(frame.data(), frame.size(), out.data(), out.size()));
    return out;
}

kvx::AxudpPeerSettings peer(const char* call, uint16_t port, const char* host = "127.0.0.1") {
    kvx::AxudpPeerSettings p;
    if (call != nullptr) p.call = kvx::test::callsign(call);
    p.host = host;
    p.port = port;
    return p;
}

kvx::AxudpPortSettings onLoopback(std::vector<kvx::AxudpPeerSettings> peers, const char* host = "127.0.0.1") {
    kvx::AxudpPortSettings s;
    s.listenHost = host;
    s.listenPort = 0;
    s.peers = std::move(peers);
    return s;
}

class AxudpPortTest : public ::testing::Test {
protected:
    void open(const kvx::AxudpPortSettings& s, kvx::Resolver* resolver = nullptr) {
        port = std::make_unique<kvx::AxudpPort>(s, 1, resolver);
        std::string error;
        ASSERT_TRUE(port->openNow(2000, error)) << error;
        port->want(true, nowMs);
        ASSERT_NE(port->boundPort(), 0);
    }
    void service() { port->service(nowMs, events, true); }
    // Sends a datagram and waits until the port has handed it on or counted it.
    void hear(const UdpPeer& from, const Bytes& datagram) {
        const size_t before = events.frames.size();
        const uint64_t dropped = port->axudpCounts().dropped();
        from.sendTo(port->boundPort(), datagram);
        EXPECT_TRUE(eventually(
            [&] { return events.frames.size() > before || port->axudpCounts().dropped() > dropped; },
            [&] { service(); }));
    }

    uint64_t nowMs = 1000;
    KeptEvents events;
    std::unique_ptr<kvx::AxudpPort> port;
};

TEST_F(AxudpPortTest, EachFrameGoesToThePeerOfItsNextHop) {
    UdpPeer far, digi, fallback;
    kvx::AxudpPortSettings s = onLoopback({peer("W2BBB", far.port()), peer("W3DIG", digi.port())});
    open(s);
    Bytes viaDigi = frameFrom("SABM C P", "W1AAA", "W2BBB", {}, {"W3DIG"});
    viaDigi[20] &= 0x7F;  // W3DIG has not repeated it yet
    struct Case {
        const char* name;
        Bytes frame;
        const UdpPeer* to;  // null: sent nowhere
    } cases[] = {
        {"to a peer", frameFrom("SABM C P", "W1AAA", "W2BBB"), &far},
        {"by way of a digipeater", viaDigi, &digi},
        {"past the digipeater", frameFrom("I s0 r0 C", "W1AAA", "W2BBB", {'x'}, {"W3DIG"}), &far},
        {"another SSID is another station", frameFrom("SABM C P", "W1AAA", "W2BBB-1"), nullptr},
        {"no peer", frameFrom("UI C", "W1AAA", "CQ", {'h', 'i'}), nullptr},
    };
    uint64_t noPeer = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(port->send(c.frame.data(), c.frame.size()), c.to != nullptr);
        if (c.to == nullptr) {
            EXPECT_EQ(port->axudpCounts().noPeer, ++noPeer);
            continue;
        }
        Bytes got;
        ASSERT_TRUE(c.to->receive(got));
        EXPECT_EQ(got, datagramOf(c.frame));
    }
    Bytes stray;
    EXPECT_FALSE(far.receive(stray, 50)) << "a frame went to two peers";
    EXPECT_FALSE(digi.receive(stray, 0));
    EXPECT_EQ(port->counts().notSent, noPeer);
}

TEST_F(AxudpPortTest, TheDefaultPeerTakesEveryOtherCallsign) {
    UdpPeer far, fallback;
    kvx::AxudpPortSettings s = onLoopback({peer("W2BBB", far.port())});
    s.hasDefaultPeer = true;
    s.defaultPeer = peer(nullptr, fallback.port());
    open(s);
    const Bytes cq = frameFrom("UI C", "W1AAA", "CQ", {'h', 'i'});
    const Bytes call = frameFrom("SABM C P", "W1AAA", "W2BBB");
    ASSERT_TRUE(port->send(cq.data(), cq.size()));
    ASSERT_TRUE(port->send(call.data(), call.size()));
    Bytes got;
    ASSERT_TRUE(fallback.receive(got));
    EXPECT_EQ(got, datagramOf(cq));
    ASSERT_TRUE(far.receive(got));
    EXPECT_EQ(got, datagramOf(call));
    EXPECT_FALSE(fallback.receive(got, 50));

    // What the default peer sends is heard: it is a peer too.
    const Bytes reply = frameFrom("UI C", "W9ZZZ", "W1AAA", {'o', 'k'});
    hear(fallback, datagramOf(reply));
    ASSERT_EQ(events.frames.size(), 1u);
    EXPECT_EQ(events.frames[0], reply);
}

TEST_F(AxudpPortTest, WhatIsHeardAndWhatIsDroppedAndCounted) {
    UdpPeer far, stranger;
    open(onLoopback({peer("W2BBB", far.port())}));
    const Bytes frame = frameFrom("I s0 r0 C", "W2BBB", "W1AAA", {'h', 'e', 'y'});
    const Bytes good = datagramOf(frame);
    Bytes badFcs = good;
    badFcs.back() ^= 0x01;
    Bytes tooLong(axudp::kMaxDatagram + 1, 'x');
    const Bytes longest = datagramOf([] {
        Bytes f = frameFrom("UI C", "W2BBB", "W1AAA");
        f.resize(axudp::kMaxFrame, 'y');
        return f;
    }());
    struct Expect {
        uint64_t badFcs, tooShort, tooLong, stranger;
    };
    const struct {
        const char* name;
        const UdpPeer* from;
        Bytes datagram;
        bool heard;
        Expect after;
    } cases[] = {
        {"a good frame", &far, datagramOf(frame), true, {0, 0, 0, 0}},
        {"the longest", &far, longest, true, {0, 0, 0, 0}},
        {"a bad FCS", &far, badFcs, false, {1, 0, 0, 0}},
        {"the FCS alone", &far, Bytes(good.end() - 2, good.end()), false, {1, 1, 0, 0}},
        {"one byte short", &far, Bytes(16, 'x'), false, {1, 2, 0, 0}},
        {"too long", &far, tooLong, false, {1, 2, 1, 0}},
        {"a stranger", &stranger, datagramOf(frame), false, {1, 2, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = events.frames.size();
        hear(*c.from, c.datagram);
        ASSERT_EQ(events.frames.size(), before + (c.heard ? 1 : 0));
        if (c.heard) {
            EXPECT_EQ(events.frames.back(), Bytes(c.datagram.begin(), c.datagram.end() - 2));
        }
        const kvx::AxudpCounts& n = port->axudpCounts();
        EXPECT_EQ(n.badFcs, c.after.badFcs);
        EXPECT_EQ(n.tooShort, c.after.tooShort);
        EXPECT_EQ(n.tooLong, c.after.tooLong);
        EXPECT_EQ(n.stranger, c.after.stranger);
    }
    EXPECT_EQ(port->counts().badFraming, 3u);
    EXPECT_EQ(port->counts().oversize, 1u);
    EXPECT_NE(port->description().find("(5 dropped)"), std::string::npos) << port->description();
    // An answer to the stranger's frame would go nowhere.
    const Bytes answer = frameFrom("DM R F", "W1AAA", "W2BBB-5");
    EXPECT_FALSE(port->send(answer.data(), answer.size()));
}

TEST_F(AxudpPortTest, WithLearnAStrangerWhoCallsIsAnsweredWhereItCameFrom) {
    UdpPeer far, caller, impostor;
    kvx::AxudpPortSettings s = onLoopback({peer("W2BBB", far.port())});
    s.learn = true;
    open(s);
    const Bytes sabm = frameFrom("SABM C P", "W5NEW", "W1AAA");
    hear(caller, datagramOf(sabm));
    ASSERT_EQ(events.frames.size(), 1u);
    EXPECT_EQ(events.frames[0], sabm);
    const Bytes ua = frameFrom("UA R F", "W1AAA", "W5NEW");
    ASSERT_TRUE(port->send(ua.data(), ua.size()));
    Bytes got;
    ASSERT_TRUE(caller.receive(got));
    EXPECT_EQ(got, datagramOf(ua));

    // A stranger may not take the place of a peer of the settings.
    hear(impostor, datagramOf(frameFrom("SABM C P", "W2BBB", "W1AAA")));
    EXPECT_EQ(events.frames.size(), 1u);
    EXPECT_EQ(port->axudpCounts().stranger, 1u);
    const Bytes toPeer = frameFrom("UA R F", "W1AAA", "W2BBB");
    ASSERT_TRUE(port->send(toPeer.data(), toPeer.size()));
    ASSERT_TRUE(far.receive(got));
    EXPECT_FALSE(impostor.receive(got, 50));
}

TEST_F(AxudpPortTest, LearnedStationsPastTheTablesRoomReplaceTheOneHeardLongestAgo) {
    kvx::AxudpPortSettings s = onLoopback({});
    s.learn = true;
    open(s);
    constexpr int kCallers = kvx::AxudpPeers::kMaxLearned + 1;
    std::vector<std::unique_ptr<UdpPeer>> callers;
    auto call = [](int i) { return "W5A" + std::to_string(10 + i); };
    for (int i = 0; i < kCallers; ++i) {
        callers.push_back(std::make_unique<UdpPeer>());
        nowMs += 10;
        // The first is heard again before the last comes: the second is
        // then the one heard longest ago.
        if (i == kCallers - 1) hear(*callers[0], datagramOf(frameFrom("RR r0 C", call(0).c_str(), "W1AAA")));
        hear(*callers[static_cast<size_t>(i)], datagramOf(frameFrom("SABM C P", call(i).c_str(), "W1AAA")));
    }
    ASSERT_EQ(events.frames.size(), static_cast<size_t>(kCallers + 1));
    struct Case {
        int caller;
        bool answered;
    } cases[] = {{0, true}, {1, false}, {2, true}, {kCallers - 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(call(c.caller));
        const Bytes ua = frameFrom("UA R F", "W1AAA", call(c.caller).c_str());
        EXPECT_EQ(port->send(ua.data(), ua.size()), c.answered);
        Bytes got;
        EXPECT_EQ(callers[static_cast<size_t>(c.caller)]->receive(got, c.answered ? 2000 : 50), c.answered);
    }
}

TEST_F(AxudpPortTest, APeerWhoseLookUpFailedIsLookedUpAgain) {
    UdpPeer far;
    kvxtest::FakeResolver resolver(
        {{{}, "Name or service not known", 0}, {{}, "Temporary failure", 0}, {{"127.0.0.1"}, "", 1}});
    kvx::AxudpPortSettings s = onLoopback({peer("W2BBB", far.port(), "w2bbb.example.net")});
    open(s, &resolver);
    ASSERT_EQ(resolver.hosts.size(), 1u);
    const Bytes frame = frameFrom("SABM C P", "W1AAA", "W2BBB");
    EXPECT_FALSE(port->send(frame.data(), frame.size())) << "sent before it was found";
    // The start had no clock: the first upkeep asks again at once, then
    // after a pause twice the first.
    service();
    ASSERT_EQ(resolver.hosts.size(), 2u);
    const uint64_t due = nowMs + 2 * kvx::AxudpPeers::kFirstRetryMs;
    EXPECT_EQ(port->nextDueMs(nowMs), due);
    nowMs = due - 1;
    service();
    EXPECT_EQ(resolver.hosts.size(), 2u) << "looked up again before its pause";
    nowMs = due;
    for (int i = 0; i < 3; ++i) service();  // the answer waits a poll
    ASSERT_EQ(resolver.hosts.size(), 3u);
    EXPECT_EQ(resolver.hosts[2], "w2bbb.example.net");
    ASSERT_TRUE(port->send(frame.data(), frame.size()));
    Bytes got;
    ASSERT_TRUE(far.receive(got));
    EXPECT_EQ(got, datagramOf(frame));
    EXPECT_EQ(port->nextDueMs(nowMs), kvx::RadioPort::kNever);
}

TEST_F(AxudpPortTest, OverIpv6) {
    UdpPeer far(AF_INET6);
    if (!far.bound()) GTEST_SKIP() << "no IPv6 loopback here";
    open(onLoopback({peer("W2BBB", far.port(), "::1")}, "::1"));
    EXPECT_EQ(port->name(), "udp [::1]:0") << "the name is the address of the settings";
    const Bytes frame = frameFrom("SABM C P", "W1AAA", "W2BBB");
    ASSERT_TRUE(port->send(frame.data(), frame.size()));
    Bytes got;
    ASSERT_TRUE(far.receive(got));
    EXPECT_EQ(got, datagramOf(frame));
    const Bytes ua = frameFrom("UA R F", "W2BBB", "W1AAA");
    hear(far, datagramOf(ua));
    ASSERT_EQ(events.frames.size(), 1u);
    EXPECT_EQ(events.frames[0], ua);
}

TEST_F(AxudpPortTest, AnAddressInUseIsToldAndTriedAgainLater) {
    UdpPeer holder;
    kvx::AxudpPortSettings s = onLoopback({peer("W2BBB", 9)});
    s.listenPort = holder.port();
    kvx::AxudpPort busy(s, 2);
    std::string error;
    EXPECT_FALSE(busy.openNow(100, error));
    EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
    busy.want(true, nowMs);
    busy.service(nowMs, events, true);
    ASSERT_EQ(events.lost.size(), 1u);
    EXPECT_EQ(busy.nextDueMs(nowMs), nowMs + kvx::AxudpPort::kFirstBackoffMs);
    EXPECT_FALSE(busy.isOpen());
    const Bytes frame = frameFrom("SABM C P", "W1AAA", "W2BBB");
    EXPECT_FALSE(busy.send(frame.data(), frame.size()));
    EXPECT_EQ(busy.axudpCounts().notSent, 1u);
}

}  // namespace
