// KISS clients sharing the station's radio ports: each hears the radio, the
// station and the other clients, not itself; frames go to the radio port
// their KISS port names; a client that stops reading is let go alone.
#include "tests/switch/fronts/kiss_server/kiss_server_rig.h"
#include "tests/support/loopback_tcp.h"

namespace {

using kisstest::Client;
using kisstest::Rig;
using kisstest::ui;
using kvx::test::Bytes;

TEST(KissServerSharing, TwoClientsHearEachOtherTheRadioAndTheStationButNotThemselves) {
    Rig rig;
    ASSERT_TRUE(rig.opened);
    auto a = rig.connect();
    auto b = rig.connect();
    ASSERT_TRUE(a && b);

    const Bytes fromA = ui("N1APP", "from a");
    a->send(fromA);
    ASSERT_TRUE(rig.until([&] { return Rig::dataCount(rig.tnc1) == 1; }, {a.get(), b.get()}));
    EXPECT_EQ(rig.tnc1.dataFrames().back(), fromA);
    ASSERT_TRUE(rig.until([&] { return b->got(fromA); }, {a.get(), b.get()}));

    const Bytes heard = ui("W2XYZ", "on the air");
    rig.tnc1.sendFrame(heard);
    ASSERT_TRUE(rig.until([&] { return a->got(heard) && b->got(heard); }, {a.get(), b.get()}));

    ASSERT_TRUE(rig.core().sendUnproto(1, kvx::test::callsign("CQ"), "from the station"));
    ASSERT_TRUE(rig.until([&] { return Rig::dataCount(rig.tnc1) == 2; }, {a.get(), b.get()}));
    const Bytes stationFrame = rig.tnc1.dataFrames().back();
    ASSERT_TRUE(rig.until([&] { return a->got(stationFrame) && b->got(stationFrame); }, {a.get(), b.get()}));

    EXPECT_FALSE(a->got(fromA)) << "a client is not sent its own frame back";
    EXPECT_EQ(a->frames.size(), 2u);
    EXPECT_EQ(b->frames.size(), 3u);
    EXPECT_EQ(rig.server->counts().framesIn, 1u);
}

// KISS port nibbles: without `port`, nibble n is radio port n + 1; with it,
// the address is that one radio port at nibble 0 and no other.
TEST(KissServerSharing, TheKissPortNamesTheRadioPort) {
    struct Case {
        const char* name;
        uint8_t radioPort;       // the setting
        uint8_t sendCommand;     // the client's data frame
        int toTnc;               // 1, 2, or 0 for none
        int heardOn;             // the TNC a frame is heard on
        int heardCommand;        // what the client is sent for it, -1: nothing
    };
    const Case cases[] = {
        {"nibble 0 is radio port 1", 0, 0x00, 1, 1, 0x00},
        {"nibble 1 is radio port 2", 0, 0x10, 2, 2, 0x10},
        {"nibble 2 has no radio port", 0, 0x20, 0, 1, 0x00},
        {"port = 2 at nibble 0", 2, 0x00, 2, 2, 0x00},
        {"port = 2 hears nothing of port 1", 2, 0x00, 2, 1, -1},
        {"port = 2 refuses nibble 1", 2, 0x10, 0, 2, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvx::KissServerSettings settings;
        settings.radioPort = c.radioPort;
        Rig rig(settings);
        ASSERT_TRUE(rig.opened);
        auto a = rig.connect();
        ASSERT_TRUE(a);
        const Bytes frame = ui("N1APP", c.name);
        a->send(frame, c.sendCommand);
        // A frame after it on a port that works, so that one refused is
        // known to have been read and passed over.
        a->send(ui("N1APP", "marker"), 0x00);
        const size_t expected = c.toTnc == 0 ? 1 : 2;
        ASSERT_TRUE(rig.until([&] { return Rig::dataCount(rig.tnc1) + Rig::dataCount(rig.tnc2) == expected; },
                              {a.get()}));
        rig.until([] { return false; }, {a.get()}, 50);  // nothing more comes
        EXPECT_EQ(Rig::dataCount(rig.tnc1) + Rig::dataCount(rig.tnc2), expected);
        if (c.toTnc != 0) {
            const auto sent = (c.toTnc == 1 ? rig.tnc1 : rig.tnc2).dataFrames();
            EXPECT_EQ(sent.front(), frame);
        }
        EXPECT_EQ(rig.server->counts().malformed, c.toTnc == 0 ? 1u : 0u);

        const Bytes heard = ui("W2XYZ", "heard");
        (c.heardOn == 1 ? rig.tnc1 : rig.tnc2).sendFrame(heard);
        // A frame heard on the served port after it: once that is in, the
        // first one has been passed on or passed over.
        const Bytes after = ui("W2XYZ", "after");
        (c.radioPort == 2 ? rig.tnc2 : rig.tnc1).sendFrame(after);
        ASSERT_TRUE(rig.until([&] { return a->got(after, 0x00); }, {a.get()}));
        bool gotHeard = false;
        for (const auto& h : a->frames) {
            if (h.data != heard) continue;
            gotHeard = true;
            EXPECT_EQ(h.command, c.heardCommand);
        }
        EXPECT_EQ(gotHeard, c.heardCommand >= 0);
    }
}

TEST(KissServerSharing, AClientThatStopsReadingIsDroppedWithoutHoldingTheOthers) {
    kvx::KissServerSettings settings;
    settings.clientQueueBytes = 16 * 1024;
    Rig rig(settings);
    ASSERT_TRUE(rig.opened);
    auto a = rig.connect();
    auto b = rig.connect();
    auto stuck = rig.connect();
    ASSERT_TRUE(a && b && stuck);

    // Far more than the stuck client's queue and socket hold together.
    constexpr size_t kFrames = 1500;
    auto frame = [](size_t i) { return ui("W2XYZ", "frame " + std::to_string(i) + std::string(100, 'x')); };
    for (size_t i = 0; i < kFrames; ++i) rig.tnc1.sendFrame(frame(i));
    ASSERT_TRUE(rig.until([&] { return a->frames.size() == kFrames && b->frames.size() == kFrames; },
                          {a.get(), b.get()}, 5000));
    EXPECT_EQ(rig.server->clientCount(), 2);
    EXPECT_EQ(rig.server->counts().droppedClients, 1u);
    while (stuck->read()) {
    }
    EXPECT_TRUE(stuck->closed());
    EXPECT_LT(stuck->frames.size(), kFrames);
    for (size_t i = 0; i < kFrames; ++i) {
        ASSERT_EQ(a->frames[i].data, frame(i)) << i;
        ASSERT_EQ(b->frames[i].data, frame(i)) << i;
    }
}

TEST(KissServerSharing, ClientsConnectAtTheListenAddressUpToTheBound) {
    kvx::KissServerSettings settings;
    settings.port = 0;  // one the system picks
    settings.maxClients = 2;
    Rig rig(settings);
    ASSERT_TRUE(rig.opened);
    std::string error;
    ASSERT_TRUE(rig.server->open(error)) << error;
    ASSERT_NE(rig.server->port(), 0);
    Client a(kvxtest::connectLoopback(rig.server->port()));
    Client b(kvxtest::connectLoopback(rig.server->port()));
    ASSERT_TRUE(rig.until([&] { return rig.server->clientCount() == 2; }));
    Client refused(kvxtest::connectLoopback(rig.server->port()));
    ASSERT_TRUE(rig.until([&] { return !refused.read(); }));
    EXPECT_EQ(rig.server->clientCount(), 2);

    const Bytes frame = ui("N1APP", "over TCP");
    a.send(frame);
    ASSERT_TRUE(rig.until([&] { return b.got(frame); }, {&a, &b}));
    ASSERT_TRUE(rig.until([&] { return Rig::dataCount(rig.tnc1) == 1; }));
    EXPECT_EQ(rig.tnc1.dataFrames().front(), frame);
}

TEST(KissServerSharing, APortTheBackendDoesNotHaveIsRefusedAtTheStart) {
    kvx::KissServerSettings settings;
    settings.port = 0;
    settings.radioPort = 3;  // the rig has two
    Rig rig(settings);
    ASSERT_TRUE(rig.opened);
    std::string error;
    EXPECT_FALSE(rig.server->open(error));
    EXPECT_NE(error.find("port = 3 names no radio port: the backend has 2"), std::string::npos) << error;
    EXPECT_EQ(rig.server->port(), 0);
}

}  // namespace
