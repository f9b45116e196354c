// What the station sends of its own reaches the KISS clients as it reaches
// the air: its link layer's answers and the AGW clients' frames; and a KISS
// client's frames reach the AGW clients' monitor as the station's.
#include "tests/switch/fronts/agw_server/agw_server_rig.h"
#include "tests/switch/fronts/kiss_server/kiss_server_rig.h"

namespace {

using kisstest::Rig;
using kisstest::ui;
using kvx::test::Bytes;

TEST(KissServerStation, TheLinkLayerAndTheAgwClientsFramesReachKissClientsAndTheirsReachAgw) {
    Rig rig;
    ASSERT_TRUE(rig.opened);
    kvx::AgwPasswords passwords;
    kvx::AgwServerSettings agwSettings;
    agwSettings.enabled = true;
    kvx::AgwServer agw(agwSettings, passwords, rig.core());
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    ASSERT_TRUE(agw.adopt(fds[0], "agw test"));
    agwtest::Client agwClient(fds[1]);
    auto kiss = rig.connect();
    auto step = [&] {
        pollfd p[kvx::kAgwServerMaxDescriptors];
        const int n = agw.pollDescriptors(p, kvx::kAgwServerMaxDescriptors);
        ::poll(p, static_cast<nfds_t>(n), 0);
        agw.serve(p, n);
        rig.step();
        agw.pump();
        kiss->read();
        agwClient.read();
    };
    auto until = [&](const std::function<bool()>& done) { return kvxtest::eventually(done, step); };

    // A far station calls the station with no host port to take it: the
    // link layer answers DM.
    const Bytes sabm = kvx::test::frameFrom("SABM C P", "W2BBB", Rig::kStation);
    rig.tnc1.sendFrame(sabm);
    const Bytes dm = kvx::test::frameFrom("DM R F", Rig::kStation, "W2BBB");
    ASSERT_TRUE(until([&] { return kiss->got(sabm) && kiss->got(dm); }));

    // An AGW client's unproto frame.
    agwClient.send('X', 0, "N3AGW");
    agwClient.send('M', 0, "N3AGW", "APRS", agwtest::bytesOf("from agw"));
    const Bytes fromAgw = ui("N3AGW", "from agw");
    ASSERT_TRUE(until([&] { return kiss->got(fromAgw); }));

    // A KISS client's frame is the station's own in the AGW monitor (T).
    agwClient.send('m');
    step();
    kiss->send(ui("N1APP", "from kiss"));
    ASSERT_TRUE(until([&] {
        for (const agwtest::Frame& f : agwClient.frames)
            if (f.kind == 'T' && f.from == "N1APP" && f.text().find("from kiss") != std::string::npos) return true;
        return false;
    }));
}

}  // namespace
