// A record filled again and again in place reads, after each frame, as a
// record made afresh for that frame: whatever a longer frame before left
// past its end is zero again, since the monitor reads some fields (the
// address-end search, NET/ROM headers) at fixed places whatever the length.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/monitor/monitor_record.h"

namespace molt {
namespace {

TEST(MonitorRecord, PlacedInPlaceReadsAsMadeAfresh) {
    struct Case {
        const char* name;
        std::vector<size_t> lengths;  // frames placed one after another
    };
    const Case cases[] = {
        {"shorter after longer", {331, 15, 0, 200, 16}},
        {"longer after shorter", {0, 15, 100, 331}},
        {"the same length again", {40, 40, 40}},
        {"lengths about a block of sixteen", {16, 17, 31, 32, 33, 15, 48, 1, 331, 30, 47, 0, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t inPlace[kMonitorFetchSize] = {};
        size_t frameEnd = record::kFrame;
        for (size_t n = 0; n < c.lengths.size(); ++n) {
            SCOPED_TRACE("frame " + std::to_string(n) + " of " + std::to_string(c.lengths[n]) + " bytes");
            // Every byte of a frame its own, so that a byte copied from the wrong place shows.
            std::vector<uint8_t> frame(c.lengths[n]);
            for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(0xA0 + n + 7 * i);
            const uint8_t port = static_cast<uint8_t>(n + 1);
            const uint16_t stamp = static_cast<uint16_t>(1000 * n + 7);
            uint8_t afresh[kMonitorFetchSize];
            ASSERT_TRUE(fillMonitorRecord(afresh, port, frame.data(), frame.size(), stamp));
            ASSERT_TRUE(placeMonitorFrame(inPlace, frameEnd, port, frame.data(), frame.size(), stamp));
            EXPECT_EQ(std::memcmp(inPlace, afresh, kMonitorFetchSize), 0);
            // The frame where a record holds it, zeros after it up to the tick stamp.
            EXPECT_EQ(std::vector<uint8_t>(inPlace + record::kFrame, inPlace + record::kFrame + frame.size()), frame);
            EXPECT_EQ(std::vector<uint8_t>(inPlace + record::kFrame + frame.size(), inPlace + record::kTickStamp),
                      std::vector<uint8_t>(record::kTickStamp - record::kFrame - frame.size(), 0));
            EXPECT_EQ(frameEnd, record::kFrame + frame.size());
        }
    }
}

TEST(MonitorRecord, AFrameThatDoesNotFitLeavesTheRecordAsItWas) {
    uint8_t record[kMonitorFetchSize];
    std::memset(record, 0x55, sizeof record);
    size_t frameEnd = 100;
    const std::vector<uint8_t> frame(static_cast<size_t>(record::kMaxFrameLength) + 1, 0x41);
    EXPECT_FALSE(placeMonitorFrame(record, frameEnd, 1, frame.data(), frame.size(), 0));
    EXPECT_EQ(frameEnd, 100u);
    for (const uint8_t b : record) ASSERT_EQ(b, 0x55);
}

}  // namespace
}  // namespace molt
