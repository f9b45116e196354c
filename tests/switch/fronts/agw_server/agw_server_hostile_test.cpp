// Clients that misbehave: each is let go alone (or simply waited for), and
// the switch and the other clients go on as if it had never come.
#include <fcntl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "tests/switch/fronts/agw_server/agw_server_rig.h"
#include "tests/support/loopback_tcp.h"

namespace {

using agwtest::Client;
using agwtest::Rig;
using agwtest::agwFrame;
using agwtest::bytesOf;
using kvx::test::Bytes;
using kvx::test::frameFrom;

bool answersVersion(Rig& rig, Client& c) {
    const int before = c.count('R');
    c.send('R');
    return rig.until([&] { return c.count('R') > before; }, {&c});
}

struct BadFrame {
    const char* what;
    Bytes bytes;
};

class AgwHostileTest : public ::testing::TestWithParam<BadFrame> {};

TEST_P(AgwHostileTest, AMalformedFrameEndsThatClientOnly) {
    Rig rig;
    ASSERT_TRUE(rig.opened);
    auto good = rig.connect();
    auto bad = rig.connect();
    bad->send(GetParam().bytes);
    EXPECT_TRUE(rig.until([&] { return bad->closed(); }, {bad.get()})) << GetParam().what;
    EXPECT_EQ(rig.server->clientCount(), 1);
    EXPECT_TRUE(answersVersion(rig, *good));
    EXPECT_TRUE(rig.tnc.dataFrames().empty()) << "nothing of it went on the air";
}

Bytes notAx25() { return Bytes{0x00, 'j', 'u', 'n', 'k'}; }
Bytes viaOf(int count) {
    Bytes via(1 + 10 * static_cast<size_t>(count > 0 ? count : 0), 0);
    via[0] = static_cast<uint8_t>(count);
    for (int i = 0; i < count; ++i) std::memcpy(via.data() + 1 + 10 * i, "W3DIG", 5);
    return via;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, AgwHostileTest,
    ::testing::Values(BadFrame{"a length past any frame", agwFrame('D', 0, "W1AGW", "W2BBB", {}, 0, 1000000)},
                      BadFrame{"a raw frame with no data", agwFrame('K')},
                      BadFrame{"a raw frame that is no AX.25 frame", agwFrame('K', 0, "", "", notAx25())},
                      BadFrame{"an unproto frame longer than a frame carries",
                               agwFrame('M', 0, "W1AGW", "CQ", Bytes(kvx::ax25::kMaxInfo + 1, 'x'))},
                      BadFrame{"a login longer than its two fields", agwFrame('P', 0, "", "", Bytes(600, 'x'))},
                      BadFrame{"a connect from a callsign that is none", agwFrame('C', 0, "W1/AGW", "W2BBB")},
                      BadFrame{"a connect via nine digipeaters", agwFrame('v', 0, "W1AGW", "W2BBB", viaOf(9))},
                      BadFrame{"a connect via more digipeaters than it names",
                               agwFrame('v', 0, "W1AGW", "W2BBB", Bytes{3, 'W', '3'})},
                      BadFrame{"an unproto via a digipeater that is none",
                               agwFrame('V', 0, "W1AGW", "CQ", Bytes{1, '*', '*'})}));

TEST(AgwHostileClients, HalfAHeaderThenSilenceHoldsNobodyUp) {
    Rig rig;
    ASSERT_TRUE(rig.opened);
    auto slow = rig.connect();
    auto good = rig.connect();
    const Bytes version = agwFrame('R');
    slow->send(Bytes(version.begin(), version.begin() + 20));
    EXPECT_TRUE(answersVersion(rig, *good));
    rig.hear(frameFrom("UI C", "W2BBB", "CQ", bytesOf("still heard")));
    EXPECT_EQ(rig.server->clientCount(), 2) << "a slow client is waited for, not dropped";
    slow->send(Bytes(version.begin() + 20, version.end()));
    EXPECT_TRUE(rig.until([&] { return slow->count('R') == 1; }, {slow.get()}));
}

TEST(AgwHostileClients, AClientThatNeverReadsIsDroppedAndTheOthersGetEverything) {
    kvx::AgwServerSettings settings;
    settings.clientQueueBytes = 4096;
    Rig rig(settings);
    ASSERT_TRUE(rig.opened);
    auto deaf = rig.connect(4096);
    auto good = rig.connect();
    deaf->send('m');
    good->send('m');
    rig.until([] { return false; }, {good.get()}, 50);
    constexpr int kFrames = 100;
    for (int i = 0; i < kFrames; ++i) {
        rig.hear(frameFrom("UI C", "W2BBB", "CQ", Bytes(200, static_cast<uint8_t>('a' + i % 26))));
        good->read();
    }
    EXPECT_TRUE(rig.until([&] { return good->count('U') == kFrames; }, {good.get()}));
    EXPECT_EQ(rig.server->clientCount(), 1) << "the client that does not read is let go";
    EXPECT_TRUE(answersVersion(rig, *good));
}

TEST(AgwHostileClients, AFloodOfRawFramesLeavesTheOthersServed) {
    Rig rig;
    ASSERT_TRUE(rig.opened);
    auto flood = rig.connect();
    auto good = rig.connect();
    Bytes k{0x00};
    const Bytes frame = frameFrom("UI C", "W1AGW", "CQ", Bytes(200, 'f'));
    k.insert(k.end(), frame.begin(), frame.end());
    const Bytes one = agwFrame('K', 0, "", "", k);
    Bytes burst;
    for (int i = 0; i < 200; ++i) burst.insert(burst.end(), one.begin(), one.end());
    flood->send('X', 0, "W1AGW");  // a client sends only from a callsign it registered
    flood->send(burst);
    EXPECT_TRUE(answersVersion(rig, *good));
    EXPECT_TRUE(rig.until([&] { return !rig.tnc.dataFrames().empty(); }));
    EXPECT_EQ(rig.tnc.dataFrames().front(), frame);
    EXPECT_EQ(rig.server->clientCount(), 2) << "flooding is no fault of the protocol";
}

}  // namespace

namespace {

TEST(AgwHostileClients, OneClientPastMaxClientsIsRefusedAndTheRestServed) {
    kvx::AgwServerSettings settings;
    settings.maxClients = 2;
    agwtest::Rig rig(settings);
    ASSERT_TRUE(rig.opened);
    auto one = rig.connect();
    auto two = rig.connect();
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(rig.connect(), nullptr) << "a third is refused";
    EXPECT_EQ(rig.server->clientCount(), 2);
    EXPECT_TRUE(answersVersion(rig, *two));
    one.reset();
    EXPECT_TRUE(rig.until([&] { return rig.server->clientCount() == 1; }));
    auto three = rig.connect();
    ASSERT_NE(three, nullptr) << "the place one left is free again";
    EXPECT_TRUE(answersVersion(rig, *three));
}

// A client that leaves and another that comes in the same moment: the place
// the first left is the second's, although both are seen in one pass.
TEST(AgwHostileClients, AClientComingAsAnotherLeavesAtMaxClientsIsServed) {
    kvx::AgwServerSettings settings;
    settings.maxClients = 1;
    settings.port = 0;
    Rig rig(settings);
    ASSERT_TRUE(rig.opened);
    std::string error;
    ASSERT_TRUE(rig.server->open(error)) << error;
    const auto dial = [&] {
        const int fd = kvxtest::connectLoopback(rig.server->port());
        if (fd < 0) ADD_FAILURE() << std::strerror(errno);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        return std::make_unique<Client>(fd);
    };
    auto one = dial();
    ASSERT_TRUE(rig.until([&] { return rig.server->clientCount() == 1; }));
    ASSERT_TRUE(answersVersion(rig, *one));
    one.reset();
    auto two = dial();
    ::usleep(20000);  // both the hang-up and the new connection are waiting now
    rig.step();
    EXPECT_EQ(rig.server->clientCount(), 1);
    EXPECT_TRUE(answersVersion(rig, *two)) << "refused for a place that was free";
}

}  // namespace
