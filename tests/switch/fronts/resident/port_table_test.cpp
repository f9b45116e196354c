// The resident switch's host ports over a memory backend: claims, the link
// that outlives its program, the bound on kept data, and the monitor queue
// that loses its oldest records for a slow program and says how many.
#include "switch/fronts/daemon/port_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/switch/fronts/resident/memory_backend.h"
#include "common/platform/memory_monotonic_clock.h"

namespace kvx {
namespace {

using test::MemoryBackend;

PortTable::Owner owner(int client, const char* id = "moltterm", pid_t pid = 4321) {
    PortTable::Owner o;
    o.client = client;
    o.pid = pid;
    std::snprintf(o.programId, sizeof o.programId, "%s", id);
    return o;
}

struct Rig {
    explicit Rig(uint64_t idleMs = 0) : table(std::make_unique<PortTable>(backend, clock, idleMs)) {}

    MemoryBackend backend;
    molt::MemoryMonotonicClock clock;
    std::unique_ptr<PortTable> table;

    // Claims the port for `client` and makes the terminal's start-up flags.
    void start(uint8_t port, int client) {
        char why[128];
        ASSERT_TRUE(table->claim(port, owner(client), why, sizeof why)) << why;
        table->setPortFlags(port, 2, kMonitorWanted);
    }
    // Everything the port's program would be sent now.
    std::vector<wire::Message> drain(uint8_t port) {
        std::vector<wire::Message> out;
        auto m = std::make_unique<wire::Message>();
        while (table->next(port, *m)) out.push_back(*m);
        return out;
    }
    static std::string text(const std::vector<wire::Message>& messages) {
        std::string t;
        for (const auto& m : messages)
            if (m.kind == wire::Kind::Data) t.append(reinterpret_cast<const char*>(m.bytes), m.length);
        return t;
    }
    void linkUp(uint8_t port) {
        backend.at(port).states.push_back({1, 1});
        table->pump();
    }
};

TEST(PortTable, AClaimedPortIsRefusedToAnotherProgramWithTheHoldersName) {
    Rig rig;
    rig.start(1, 0);
    char why[160] = {};
    EXPECT_FALSE(rig.table->claim(1, owner(1), why, sizeof why));
    EXPECT_NE(std::string(why).find("host port 1 is in use by moltterm (pid 4321)"), std::string::npos) << why;
    EXPECT_TRUE(rig.table->claim(2, owner(1), why, sizeof why)) << why;
    for (const uint8_t bad : {uint8_t{0}, uint8_t{65}}) {
        EXPECT_FALSE(rig.table->claim(bad, owner(2), why, sizeof why));
        EXPECT_NE(std::string(why).find("not one of 1 to 64"), std::string::npos) << why;
    }
}

TEST(PortTable, OnlyTheHolderReleasesItsPort) {
    Rig rig;
    rig.start(1, 0);
    rig.table->release(1, 5);
    EXPECT_EQ(rig.table->at(1).owner.client, 0);
    rig.table->release(1, 0);
    EXPECT_EQ(rig.table->at(1).owner.client, -1);
}

TEST(PortTable, LeavingWithoutALinkDetachesAtTheBackend) {
    struct Case {
        const char* name;
        bool finalFlags;  // Ctrl-Y's SetPortFlags, or the program just going away
    };
    for (const Case c : {Case{"final SetPortFlags", true}, Case{"program gone", false}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.start(3, 0);
        rig.backend.flagsResult = 7;  // the backend's answer is the terminal's exit code
        const uint8_t answered = c.finalFlags ? rig.table->setPortFlags(3, 0, 0) : rig.table->release(3, 0);
        EXPECT_EQ(answered, 7);
        EXPECT_EQ(rig.backend.at(3).flags.back(), (std::pair<uint16_t, uint16_t>{0, 0}));
        EXPECT_FALSE(rig.table->at(3).attached);
    }
}

TEST(PortTable, ALinkOutlivesItsProgramAndItsTextWaitsForTheNext) {
    for (const bool finalFlags : {true, false}) {
        SCOPED_TRACE(finalFlags ? "final SetPortFlags" : "program gone");
        Rig rig;
        rig.start(1, 0);
        rig.linkUp(1);
        rig.drain(1);
        rig.table->ackState(1);
        if (finalFlags)
            rig.table->setPortFlags(1, 0, 0);
        else
            rig.table->release(1, 0);
        // Still attached at the backend, its monitoring off, the link not ended.
        EXPECT_TRUE(rig.table->at(1).attached);
        EXPECT_EQ(rig.backend.at(1).flags.back(), (std::pair<uint16_t, uint16_t>{2, 0}));
        EXPECT_TRUE(rig.backend.at(1).sessionRequests.empty());

        rig.backend.at(1).deliveries = {"while you were out\r", "more\r"};
        rig.backend.at(1).records = {1, 2, 3};
        rig.table->pump();
        EXPECT_EQ(rig.backend.at(1).records.size(), 3u) << "records taken for nobody";

        char why[128];
        ASSERT_TRUE(rig.table->claim(1, owner(7, "again"), why, sizeof why));
        const auto messages = rig.drain(1);
        EXPECT_EQ(Rig::text(messages), "while you were out\rmore\r");
        bool toldLink = false;
        for (const auto& m : messages)
            if (m.kind == wire::Kind::State) {
                toldLink = m.changed && m.linkCx == 1 && std::memcmp(m.callsign, "W1BBS", 5) == 0;
            }
        EXPECT_TRUE(toldLink) << "the new program is not told of the link";
    }
}

TEST(PortTable, ALinkEndingWithNobodyOnItsPortFreesThePortAndKeepsTheText) {
    Rig rig;
    rig.start(2, 0);
    rig.linkUp(2);
    rig.drain(2);
    rig.table->release(2, 0);
    rig.backend.at(2).deliveries = {"*** DISCONNECTED from W1BBS\r"};
    rig.backend.at(2).states.push_back({1, 0});
    rig.table->pump();
    EXPECT_FALSE(rig.table->at(2).attached);
    EXPECT_EQ(rig.backend.at(2).flags.back(), (std::pair<uint16_t, uint16_t>{0, 0}));
    char why[128];
    ASSERT_TRUE(rig.table->claim(2, owner(3), why, sizeof why));
    EXPECT_EQ(Rig::text(rig.drain(2)), "*** DISCONNECTED from W1BBS\r");
}

TEST(PortTable, KeptDataStopsAtItsBoundAndTheBackendKeepsTheRest) {
    Rig rig;
    rig.start(1, 0);
    rig.linkUp(1);
    rig.table->release(1, 0);
    const std::string piece(300, 'd');
    const size_t offered = 2 * PortTable::kKeptBytes / piece.size();
    for (size_t i = 0; i < offered; ++i) rig.backend.at(1).deliveries.push_back(piece);
    for (int pass = 0; pass < 200; ++pass) rig.table->pump();
    const size_t kept = rig.table->at(1).received.bytes();
    EXPECT_LE(kept, PortTable::kKeptBytes);
    EXPECT_GT(kept, PortTable::kKeptBytes - 2 * molt::kSwitchBufferSize);
    EXPECT_EQ(kept + rig.backend.at(1).deliveries.size() * piece.size(), offered * piece.size()) << "data lost";
    // A program reading makes no room until it says it took the text; then
    // the backend is read again.
    char why[128];
    ASSERT_TRUE(rig.table->claim(1, owner(4), why, sizeof why));
    const std::string read = Rig::text(rig.drain(1));
    EXPECT_EQ(read.size(), kept);
    const size_t waiting = rig.backend.at(1).deliveries.size();
    rig.table->pump();
    EXPECT_EQ(rig.backend.at(1).deliveries.size(), waiting) << "taken from the backend before the program took any";
    ASSERT_TRUE(rig.table->taken(1, static_cast<uint32_t>(read.size())));
    rig.table->pump();
    EXPECT_GT(rig.table->at(1).received.bytes(), 0u);
    EXPECT_LT(rig.backend.at(1).deliveries.size(), waiting);
}

TEST(PortTable, ASlowProgramLosesItsOldestRecordsAndIsToldOnce) {
    Rig rig;
    rig.start(1, 0);
    rig.start(2, 1);
    const int offered = static_cast<int>(PortTable::kQueuedRecords) + 40;
    for (int i = 0; i < offered; ++i) {
        rig.backend.at(1).records.push_back(static_cast<uint8_t>(i));
        rig.backend.at(2).records.push_back(static_cast<uint8_t>(i));
    }
    // Port 2's program reads as the records come; port 1's reads nothing.
    std::vector<wire::Message> fast;
    for (int pass = 0; pass < 20; ++pass) {
        rig.table->pump();
        for (auto& m : rig.drain(2)) fast.push_back(m);
    }
    int fastRecords = 0;
    for (const auto& m : fast) fastRecords += m.kind == wire::Kind::Monitor;
    EXPECT_EQ(fastRecords, offered) << "the fast reader lost records";

    const auto slow = rig.drain(1);
    ASSERT_FALSE(slow.empty());
    ASSERT_EQ(slow.front().kind, wire::Kind::Losses);
    EXPECT_EQ(slow.front().losses.monitorRecords, 40u);
    int records = 0, losses = 0;
    for (const auto& m : slow) {
        records += m.kind == wire::Kind::Monitor;
        losses += m.kind == wire::Kind::Losses;
    }
    EXPECT_EQ(records, static_cast<int>(PortTable::kQueuedRecords));
    EXPECT_EQ(losses, 1);
    EXPECT_EQ(slow[1].bytes[5], 40) << "the oldest kept is not the first after the lost ones";
}

TEST(PortTable, EncodedMessagesAreThoseOfNextInItsOrderWhateverRecordsThePortsShare) {
    // Two tables fed alike: one read by next(), one by nextEncoded(); the
    // ports' records overlap and differ, and text and state come between.
    Rig byMessage, byBytes;
    for (Rig* rig : {&byMessage, &byBytes}) {
        rig->start(1, 0);
        rig->start(2, 1);
        rig->backend.at(1).records = {1, 2, 3};
        rig->backend.at(2).records = {2, 3, 4};
        rig->backend.at(2).deliveries = {"text first\r"};
        rig->linkUp(1);
    }
    for (const int turn : {1, 2, 1, 2}) {
        SCOPED_TRACE(turn);
        const auto port = static_cast<uint8_t>(turn);
        auto expected = std::make_unique<wire::Message>();
        size_t size = 0;
        bool record = false;
        for (int i = 0; i < 2; ++i) {  // two messages a turn, the ports taking turns
            const bool more = byMessage.table->next(port, *expected);
            const uint8_t* bytes = byBytes.table->nextEncoded(port, size, record);
            ASSERT_EQ(bytes != nullptr, more);
            if (!more) break;
            uint8_t want[wire::kMaxMessage];
            ASSERT_EQ(size, wire::encode(*expected, want, sizeof want));
            EXPECT_EQ(std::memcmp(bytes, want, size), 0) << "message " << i << " differs";
            EXPECT_EQ(record, expected->kind == wire::Kind::Monitor);
        }
    }
}

TEST(PortTable, TheBackendsLossesReachTheProgram) {
    Rig rig;
    rig.start(5, 0);
    rig.backend.at(5).losses = {3, 120};
    rig.table->pump();
    const auto messages = rig.drain(5);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, wire::Kind::Losses);
    EXPECT_EQ(messages[0].losses.monitorRecords, 3u);
    EXPECT_EQ(messages[0].losses.receivedBytes, 120u);
    EXPECT_TRUE(rig.drain(5).empty());
}

TEST(PortTable, ALeftLinkIsEndedOnlyAfterTheIdleTimeTheSettingsGive) {
    struct Case {
        const char* name;
        uint64_t idleMs;
        bool farStationTalks;  // data arrives halfway through
        bool ended;
    };
    const Case cases[] = {
        {"never, by default", 0, false, false},
        {"idle past the limit", 60000, false, true},
        {"the far station talking keeps it", 60000, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.idleMs);
        rig.start(1, 0);
        rig.linkUp(1);
        rig.table->release(1, 0);
        for (int second = 1; second <= 90; ++second) {
            rig.clock.advance(1000);
            if (c.farStationTalks && second == 45) rig.backend.at(1).deliveries.push_back("still here\r");
            rig.table->pump();
        }
        EXPECT_EQ(rig.backend.at(1).sessionRequests, c.ended ? std::vector<uint16_t>{2} : std::vector<uint16_t>{});
    }
    // A link its program still holds is never ended for idleness.
    Rig held(1000);
    held.start(1, 0);
    held.linkUp(1);
    held.clock.advance(10000);
    held.table->pump();
    EXPECT_TRUE(held.backend.at(1).sessionRequests.empty());
}

TEST(PortTable, AtStopEveryLinkIsAskedToEnd) {
    Rig rig;
    rig.start(1, 0);
    rig.start(2, 1);
    rig.start(3, 2);
    rig.linkUp(1);
    rig.linkUp(3);
    rig.table->release(3, 2);
    EXPECT_TRUE(rig.table->anyLink());
    rig.table->endLinks();
    EXPECT_EQ(rig.backend.at(1).sessionRequests, std::vector<uint16_t>{2});
    EXPECT_TRUE(rig.backend.at(2).sessionRequests.empty());
    EXPECT_EQ(rig.backend.at(3).sessionRequests, std::vector<uint16_t>{2});
    rig.backend.at(1).states.push_back({1, 0});
    rig.backend.at(3).states.push_back({1, 0});
    rig.table->pump();
    EXPECT_FALSE(rig.table->anyLink());
}

}  // namespace
}  // namespace kvx
