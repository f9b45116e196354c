// What a KISS client sends that does not go on the air: frames that are no
// AX.25 frame or no KISS frame, and TNC parameter frames for a shared radio
// (unless the settings let programs tune it); a fair share of a radio.
#include "tests/switch/fronts/kiss_server/kiss_server_rig.h"

namespace {

using kisstest::Client;
using kisstest::Rig;
using kisstest::ui;
using kvx::test::Bytes;

TEST(KissServerRefusals, MalformedFramesAreDroppedAndCountedAndTheClientGoesOn) {
    struct Case {
        const char* name;
        Bytes wire;
    };
    const Bytes good = ui("N1APP", "good");
    Bytes badEscape = kvxtest::kissEncode(0x00, ui("N1APP", "escape"));
    badEscape.insert(badEscape.end() - 1, {0xDB, 0x41});
    const Case cases[] = {
        {"too short for an address", kvxtest::kissEncode(0x00, Bytes{0x82, 0xA0, 0x03})},
        {"address never ends", kvxtest::kissEncode(0x00, Bytes(30, 0x82))},
        {"a bad escape", badEscape},
        {"longer than a record", kvxtest::kissEncode(0x00, ui("N1APP", std::string(2000, 'z')))},
        {"a KISS port with no radio port", kvxtest::kissEncode(0x50, good)},
        {"an unknown command", kvxtest::kissEncode(0x0C, good)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.opened);
        auto a = rig.connect();
        auto b = rig.connect();
        a->sendBytes(c.wire);
        a->send(good);
        ASSERT_TRUE(rig.until([&] { return b->got(good); }, {a.get(), b.get()}));
        EXPECT_EQ(rig.server->counts().malformed, 1u);
        EXPECT_EQ(rig.server->counts().framesIn, 1u);
        EXPECT_EQ(b->frames.size(), 1u);
        EXPECT_EQ(rig.server->clientCount(), 2);
        ASSERT_TRUE(rig.until([&] { return Rig::dataCount(rig.tnc1) == 1; }));
        EXPECT_EQ(rig.tnc1.dataFrames().front(), good);
    }
}

// A TNC's own parameter frames come at its opening (TXDELAY 25 here); a
// client's are refused, or passed on to the TNC of their radio port.
TEST(KissServerRefusals, ParameterFramesReachASharedTncOnlyWhenTheSettingsSaySo) {
    struct Case {
        bool pass;
        uint8_t command;
        int tnc;  // the one the frame is for
    };
    const Case cases[] = {
        {false, 0x01, 1}, {false, 0x02, 1}, {false, 0x13, 2}, {false, 0xFF, 1},
        {true, 0x01, 1},  {true, 0x13, 2},  {true, 0xFF, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pass " << c.pass << " command " << int(c.command));
        kvx::KissServerSettings settings;
        settings.passParameters = c.pass;
        Rig rig(settings);
        ASSERT_TRUE(rig.opened);
        auto a = rig.connect();
        kvxtest::FakeKissServer& tnc = c.tnc == 1 ? rig.tnc1 : rig.tnc2;
        ASSERT_TRUE(rig.until([&] { return tnc.frames().size() == 1; }));  // its TXDELAY at opening
        a->sendBytes(kvxtest::kissEncode(c.command, Bytes{42}));
        const Bytes marker = ui("N1APP", "after");
        a->send(marker, static_cast<uint8_t>((c.tnc - 1) << 4));
        ASSERT_TRUE(rig.until([&] { return Rig::dataCount(tnc) == 1; }));
        const bool passed = c.pass && c.command != 0xFF;
        const auto frames = tnc.frames();
        ASSERT_EQ(frames.size(), passed ? 3u : 2u);
        if (passed) {
            EXPECT_EQ(frames[1].command, c.command & 0x0F);
            EXPECT_EQ(frames[1].data, Bytes{42});
        }
        EXPECT_EQ(rig.server->counts().parameters, passed ? 0u : 1u);
    }
}

// Over the simulator at 1200 bit/s a frame takes its air time, so frames
// wait toward the radio: the port holds tx_queue_ms of them, a client has
// at most max_frames_queued more waiting in the station's queue, and the
// rest of what it sent waits in its socket, while another client still
// gets its frame on.
TEST(KissServerRefusals, AClientHasABoundedShareOfTheRadio) {
    kvx::SimSettings sim;
    sim.monitorRate = 0;
    sim.bitRate = 1200;
    sim.txQueueMs = 300;  // each frame is 27 bytes with its flags and FCS, 180 ms of air: two
    kvx::KissServerSettings settings;
    settings.maxFramesQueued = 3;
    Rig rig(settings, sim);
    ASSERT_TRUE(rig.opened);
    auto a = rig.connect();
    auto b = rig.connect();
    for (int i = 0; i < 10; ++i) a->send(ui("N1APP", "flood " + std::to_string(i)));
    const uint64_t before = rig.core().framesSent();
    ASSERT_TRUE(rig.until([&] { return rig.core().framesSent() - before == 2 + 3; }, {a.get(), b.get()}));
    rig.until([] { return false; }, {a.get(), b.get()}, 50);  // the clock stands still: nothing leaves
    EXPECT_EQ(rig.core().framesSent() - before, 2u + 3u);
    EXPECT_GT(rig.server->millisecondsToNextEvent(), 0);

    const Bytes other = ui("N2APP", "my turn");
    b->send(other);
    ASSERT_TRUE(rig.until([&] { return a->got(other); }, {a.get(), b.get()}));
    EXPECT_EQ(rig.core().framesSent() - before, 6u);

    // All are sent in time.
    for (int i = 0; i < 60 && rig.core().framesSent() - before < 11; ++i) rig.advanceMs(100);
    EXPECT_EQ(rig.core().framesSent() - before, 11u);
    EXPECT_EQ(rig.server->counts().framesIn, 11u);
    rig.until([&] { return b->frames.size() == 10; }, {a.get(), b.get()}, 500);
    ASSERT_EQ(b->frames.size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(b->frames[static_cast<size_t>(i)].data, ui("N1APP", "flood " + std::to_string(i)));
}

}  // namespace
