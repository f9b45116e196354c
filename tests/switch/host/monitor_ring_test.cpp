// The monitor ring and the simulator's use of it: a burst of a busy channel
// fits, a reader that falls further behind loses the oldest and has each
// lost record counted, for that reader only, and told once.
#include "switch/host/monitor_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "tests/switch/radios/sim/burst_traffic.h"
#include "tests/switch/radios/sim/sim_rig.h"

namespace kvx::test {
namespace {

// The sequence number of a pushed record, carried in its tick stamp.
uint16_t stampOf(const uint8_t* record) { return molt::readLittle16(record + molt::record::kTickStamp); }

TEST(MonitorRing, BurstsAreKeptOrTheirLossCounted) {
    struct Case {
        const char* name;
        int burst;
        int wantFetched;
        uint64_t wantLost;
    };
    const Case cases[] = {
        {"a TNC's backlog of 200", 200, 200, 0},
        {"exactly what the ring holds", static_cast<int>(MonitorRing::kCapacity), 4096, 0},
        {"5000 at once", 5000, 4096, 904},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorRing ring;
        MonitorCursor reader;
        ring.startReading(reader);
        for (int i = 0; i < c.burst; ++i)
            ASSERT_TRUE(ring.push(1, kBurstFrame, sizeof kBurstFrame, static_cast<uint16_t>(i)));
        EXPECT_EQ(ring.lost(reader), c.wantLost);  // known before a fetch
        uint8_t buffer[molt::kMonitorFetchSize];
        int fetched = 0;
        uint16_t first = 0;
        while (ring.fetch(reader, buffer) != 0) {
            if (fetched == 0) first = stampOf(buffer);
            ++fetched;
        }
        EXPECT_EQ(fetched, c.wantFetched);
        EXPECT_EQ(first, c.wantLost);  // the oldest are the ones lost
        EXPECT_EQ(ring.takeLost(reader), c.wantLost);
        EXPECT_EQ(ring.takeLost(reader), 0u);  // told once
        EXPECT_EQ(ring.lost(reader), c.wantLost);
    }
}

TEST(MonitorRing, EachReaderCountsItsOwnLosses) {
    MonitorRing ring;
    MonitorCursor keepsUp, fallsBehind, startsLate;
    ring.startReading(keepsUp);
    ring.startReading(fallsBehind);
    uint8_t buffer[molt::kMonitorFetchSize];
    for (int i = 0; i < 5000; ++i) {
        ring.push(1, kBurstFrame, sizeof kBurstFrame, 0);
        EXPECT_NE(ring.fetch(keepsUp, buffer), 0);
        if (i == 2999) ring.startReading(startsLate);  // what it missed before is no loss
    }
    EXPECT_EQ(ring.takeLost(keepsUp), 0u);
    EXPECT_EQ(ring.takeLost(fallsBehind), 904u);
    EXPECT_EQ(ring.takeLost(startsLate), 0u);
    EXPECT_TRUE(ring.pending(fallsBehind));
    EXPECT_FALSE(ring.pending(keepsUp));
}

// A frame longer than a record holds is kept cut to the record for the
// monitor, and whole for a reader that hands frames on.
TEST(MonitorRing, ALongerFrameIsCutToTheRecordAndKeptWholeBeside) {
    const size_t most = static_cast<size_t>(molt::record::kMaxFrameLength);
    for (const size_t length : {most, most + 1, size_t{500}, molt::ax25::kMaxRadioFrame}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> frame(length);
        for (size_t i = 0; i < length; ++i) frame[i] = static_cast<uint8_t>(i * 7 + 1);
        MonitorRing ring;
        MonitorCursor monitor, whole;
        ring.startReading(monitor);
        ring.startReading(whole);
        EXPECT_EQ(ring.push(3, frame.data(), frame.size(), 0x1234), length <= most);
        uint8_t record[molt::kMonitorFetchSize];
        const size_t held = std::min(length, most);
        ASSERT_EQ(ring.fetch(monitor, record), held + molt::record::kFrame);
        EXPECT_EQ(record[molt::record::kPort], 3);
        EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(held),
                               record + molt::record::kFrame));
        EXPECT_EQ(molt::readLittle16(record + molt::record::kTickStamp), 0x1234);
        std::vector<uint8_t> out(molt::ax25::kMaxRadioFrame);
        ASSERT_EQ(ring.fetchWhole(whole, record, out.data()), length);
        out.resize(length);
        EXPECT_EQ(out, frame);
        EXPECT_FALSE(ring.pending(monitor));
    }
}

TEST(SimLosses, AMonitorBurstIsToldOnlyToTheHostPortThatMissedIt) {
    SimRig rig(SimRig::quiet(), 1000,
               std::make_unique<BurstTraffic>(std::vector<std::pair<uint64_t, int>>{{1100, 200}, {2200, 4000}}));
    rig.start();
    EXPECT_EQ(rig.sim.setPortFlags(2, 2, 0x80), 0);  // a second terminal that never reads
    EXPECT_EQ(rig.sim.takeLosses(1).monitorRecords, 0u);

    struct Step {
        int ticks;           // of 55 ms, each with port 1 taking what waits
        size_t wantRecords;  // port 1 has taken in all
        uint32_t wantLost1, wantLost2;
    };
    const Step steps[] = {
        {20, 200, 0, 0},
        {20, 4200, 0, 104},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.wantRecords);
        for (int i = 0; i < s.ticks; ++i) rig.tick();
        EXPECT_EQ(rig.records.size(), s.wantRecords);
        EXPECT_EQ(rig.sim.takeLosses(1).monitorRecords, s.wantLost1);
        EXPECT_EQ(rig.sim.takeLosses(2).monitorRecords, s.wantLost2);
        EXPECT_EQ(rig.sim.takeLosses(2).monitorRecords, 0u);
    }
    EXPECT_EQ(rig.sim.takeLosses(0).monitorRecords, 0u);   // no such host port
    EXPECT_EQ(rig.sim.takeLosses(65).monitorRecords, 0u);
}

}  // namespace
}  // namespace kvx::test
