// A KISS client on the simulator: what it sends reaches the far stations,
// and what they answer reaches it, as from any TNC.
#include "tests/switch/fronts/kiss_server/kiss_server_rig.h"

namespace {

using kisstest::Client;
using kisstest::Rig;
using kvx::test::Bytes;

TEST(KissServerSim, AClientConnectsToTheEchoStationAndHearsItsAnswer) {
    kvx::SimSettings sim;
    sim.monitorRate = 0;
    Rig rig({}, sim);
    ASSERT_TRUE(rig.opened);
    auto a = rig.connect();
    auto b = rig.connect();
    const Bytes sabm = kvx::test::frameFrom("SABM C P", "N1APP", "W1ECHO");
    a->send(sabm);
    ASSERT_TRUE(rig.until([&] { return b->got(sabm); }, {a.get(), b.get()}));
    const Bytes ua = kvx::test::frameFrom("UA R F", "W1ECHO", "N1APP");
    for (int i = 0; i < 100 && !a->got(ua); ++i) {
        rig.advanceMs(100);
        a->read();
        b->read();
    }
    EXPECT_TRUE(a->got(ua));
    EXPECT_TRUE(b->got(ua));
    EXPECT_EQ(a->frames.size(), 1u);
}

}  // namespace
