// Which version the station's links speak with each far station: one that
// took only SABM after refusing SABME is remembered in the switch's own
// file and called with SABM first after a restart; a port's v20 list holds
// a station to v2.0 both ways and its noxid list leaves out the XID. And the
// file itself: read only when it is ours and whole, else started anew.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/platform/memory_clock.h"
#include "common/platform/memory_monotonic_clock.h"
#include "switch/station/peer_versions.h"
#include "switch/station/station.h"
#include "tests/switch/link/link_rig.h"
#include "tests/switch/station/memory_radio.h"

namespace {

using kvx::test::callsign;
using kvx::test::describe;
using kvx::test::frameFrom;

struct Holder : kvx::LinkHolder {
    bool acceptCall(int, uint8_t, const kvx::ax25::LinkAddress&) override {
        ++offered;
        return true;
    }
    bool answersTo(const kvx::Callsign&) const override { return true; }
    void linkReceived(int, const uint8_t*, size_t) override {}
    size_t linkRoom(int) const override { return 1 << 16; }
    void linkEvent(int, kvx::LinkEvent event) override { events.push_back(event); }
    int offered = 0;
    std::vector<kvx::LinkEvent> events;
};

class Folder {
public:
    Folder() { EXPECT_NE(mkdtemp(path_), nullptr); }
    ~Folder() { (void)std::system(("rm -rf '" + std::string(path_) + "'").c_str()); }
    std::string file(const char* name) const { return std::string(path_) + "/" + name; }

private:
    char path_[64] = "/tmp/kvx-peers-XXXXXX";
};

class StationRig {
public:
    explicit StationRig(kvx::StationSettings settings) {
        settings.callsign = callsign("W1AAA");
        auto radios = std::make_unique<kvx::OwnedRadios>();
        auto port = std::make_unique<kvxtest::MemoryRadio>(1, clock, 9600, 2000);
        radio = port.get();
        radios->add(std::move(port));
        station = std::make_unique<kvx::Station>(settings, std::move(radios), kvx::SwitchEnvironment{ticks, clock, true});
        station->addHolder(holder);
        station->hostPortsInUse(true);
    }
    int call(const char* remote) {
        kvx::ax25::LinkAddress a;
        a.local = callsign("W1AAA");
        a.remote = callsign(remote);
        kvx::ConnectOutcome outcome;
        const int slot = station->openLink(holder, 1, a, outcome);
        station->service();
        return slot;
    }
    void hear(const std::string& words, const char* from = "W2BBB") {
        radio->hear(frameFrom(words, from, "W1AAA"));
        clock.ms += 10;
        station->service();
    }
    std::string lastSent() const {
        if (radio->sent.empty()) return "";
        const auto& f = radio->sent.back().frame;
        return describe(f.data(), f.size());
    }

    molt::MemoryClock ticks;
    molt::MemoryMonotonicClock clock;
    Holder holder;
    kvxtest::MemoryRadio* radio = nullptr;
    std::unique_ptr<kvx::Station> station;
};

TEST(StationVersions, AStationThatTookOnlySabmIsCalledWithSabmAfterARestart) {
    Folder folder;
    kvx::StationSettings settings;
    settings.peersFile = folder.file("peers");
    {
        StationRig rig(settings);
        rig.call("W2BBB");
        EXPECT_EQ(rig.lastSent(), "SABME C P");
        rig.hear("DM R F");
        EXPECT_EQ(rig.lastSent(), "SABM C P");
        rig.hear("UA R F");
        EXPECT_EQ(rig.holder.events, std::vector<kvx::LinkEvent>{kvx::LinkEvent::Connected});
    }
    struct stat st {};
    ASSERT_EQ(::stat(settings.peersFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    StationRig again(settings);
    again.call("W2BBB");
    EXPECT_EQ(again.lastSent(), "SABM C P") << "learned before the restart";
    StationRig other(settings);
    other.call("W3CCC");
    EXPECT_EQ(other.lastSent(), "SABME C P") << "only the station that failed";
}

TEST(StationVersions, APortsListsHoldAStationToV20OrLeaveOutTheXid) {
    kvx::StationSettings settings;
    kvx::PortLinkSettings port;
    port.v20 = {callsign("W2BBB")};
    port.noxid = {callsign("W3CCC")};
    settings.portLinks.push_back(port);

    StationRig rig(settings);
    rig.call("W2BBB");
    EXPECT_EQ(rig.lastSent(), "SABM C P");
    rig.station->letGo(0);

    // Its SABME is refused before any holder is asked: it tries SABM.
    StationRig called(settings);
    called.hear("SABME C P");
    EXPECT_EQ(called.lastSent(), "DM R F");
    EXPECT_EQ(called.holder.offered, 0);
    called.hear("SABM C P");
    EXPECT_EQ(called.lastSent(), "UA R F");
    EXPECT_EQ(called.holder.offered, 1);

    StationRig quiet(settings);
    quiet.call("W3CCC");
    EXPECT_EQ(quiet.lastSent(), "SABME C P");
    const size_t before = quiet.radio->sent.size();
    quiet.hear("UA R F", "W3CCC");
    EXPECT_EQ(quiet.radio->sent.size(), before) << "no XID after the UA";
    ASSERT_NE(quiet.station->link(0), nullptr);
    EXPECT_EQ(quiet.station->link(0)->status().version, 22);
}

// The file is read only when it is a regular file of ours, mode 0600,
// reached without a symbolic link, whole and no larger than a full table.
TEST(StationVersions, ThePeersFileIsReadOnlyWhenItIsOursAndWhole) {
    struct Case {
        const char* name;
        std::string text;
        unsigned mode;
        bool viaLink;
        int count;
    } cases[] = {
        {"ours and whole", "1 W2BBB\n2 W3CCC-4\n", 0600, false, 2},
        {"others may read it", "1 W2BBB\n", 0644, false, 0},
        {"reached by a symbolic link", "1 W2BBB\n", 0600, true, 0},
        {"a line that is no station", "1 W2BBB\nhello\n", 0600, false, 0},
        {"cut short", "1 W2BBB\n2 W3C", 0600, false, 0},
        {"a port out of range", "0 W2BBB\n", 0600, false, 0},
        {"larger than a full table", std::string(kvx::PeerVersions::kMaxFileBytes + 1, '\n'), 0600, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        const std::string real = folder.file("real"), name = c.viaLink ? folder.file("link") : real;
        {
            std::ofstream out(real);
            out << c.text;
        }
        ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
        if (c.viaLink) {
            ASSERT_EQ(::symlink(real.c_str(), name.c_str()), 0);
        }
        kvx::PeerVersions peers(name);
        peers.load();
        EXPECT_EQ(peers.count(), c.count);
        EXPECT_EQ(peers.knownV20(1, callsign("W2BBB")), c.count > 0);
    }
    // A FIFO in its place is not waited on.
    Folder folder;
    const std::string fifo = folder.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    kvx::PeerVersions peers(fifo);
    peers.load();
    EXPECT_EQ(peers.count(), 0);
}

// A full table gives way to the newest, losing the one learned first.
TEST(StationVersions, AFullTableForgetsTheOldestFirst) {
    Folder folder;
    kvx::PeerVersions peers(folder.file("peers"));
    for (int i = 0; i <= kvx::PeerVersions::kMaxPeers; ++i)
        peers.learn(static_cast<uint8_t>(1 + i % 8), callsign(("W" + std::to_string(i) + "X").c_str()));
    EXPECT_EQ(peers.count(), kvx::PeerVersions::kMaxPeers);
    EXPECT_FALSE(peers.knownV20(1, callsign("W0X")));
    EXPECT_TRUE(peers.knownV20(2, callsign("W1X")));
    kvx::PeerVersions read(folder.file("peers"));
    read.load();
    EXPECT_EQ(read.count(), kvx::PeerVersions::kMaxPeers);
    EXPECT_TRUE(read.knownV20(static_cast<uint8_t>(1 + kvx::PeerVersions::kMaxPeers % 8),
                              callsign(("W" + std::to_string(kvx::PeerVersions::kMaxPeers) + "X").c_str())));
}

}  // namespace
