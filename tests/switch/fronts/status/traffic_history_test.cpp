// The hour of traffic: each frame in the minute it was counted in, the
// minutes with nothing empty, and an hour of silence clearing the chart.
#include <gtest/gtest.h>

#include <vector>

#include "switch/fronts/status/traffic_history.h"

namespace {

using kvx::status::kMinutes;

// Counts at times: {ms, heard, sent} of one port, the running totals.
struct Reading {
    uint64_t ms;
    uint64_t heard, sent;
};

struct Case {
    const char* name;
    std::vector<Reading> readings;
    // The newest minutes, newest last: heard, sent.
    std::vector<std::pair<uint32_t, uint32_t>> newest;
};

TEST(TrafficHistory, FramesFallInTheirMinute) {
    const Case cases[] = {
        {"one minute", {{1000, 0, 0}, {2000, 3, 1}, {59000, 5, 2}}, {{5, 2}}},
        {"two minutes", {{0, 0, 0}, {30000, 4, 0}, {61000, 6, 1}}, {{4, 0}, {2, 1}}},
        {"a quiet minute between", {{0, 0, 0}, {10000, 2, 2}, {130000, 3, 2}}, {{2, 2}, {0, 0}, {1, 0}}},
        {"counted at the next update", {{0, 0, 0}, {59999, 1, 0}, {60000, 1, 0}, {65000, 4, 0}}, {{1, 0}, {3, 0}}},
    };
    for (const Case& c : cases) {
        kvx::status::TrafficHistory h;
        for (const Reading& r : c.readings) h.update(r.ms, &r.heard, &r.sent, 1);
        kvx::status::RadioPortStatus out;
        h.copyTo(0, out);
        const size_t n = c.newest.size();
        for (size_t k = 0; k < n; ++k) {
            const size_t at = kMinutes - n + k;
            EXPECT_EQ(out.heardPerMinute[at], c.newest[k].first) << c.name << " minute " << at;
            EXPECT_EQ(out.sentPerMinute[at], c.newest[k].second) << c.name << " minute " << at;
        }
        uint32_t before = 0;
        for (size_t at = 0; at + n < static_cast<size_t>(kMinutes); ++at)
            before += out.heardPerMinute[at] + out.sentPerMinute[at];
        EXPECT_EQ(before, 0u) << c.name;
    }
}

TEST(TrafficHistory, AnHourOnTheOldestMinutesAreGoneAndPortsApart) {
    kvx::status::TrafficHistory h;
    uint64_t heard[2] = {0, 0}, sent[2] = {0, 0};
    h.update(0, heard, sent, 2);
    // One frame heard on port 1 each minute for 90 minutes, one sent on
    // port 2 in the last minute only.
    for (uint64_t m = 0; m < 90; ++m) {
        heard[0] += 1;
        if (m == 89) sent[1] += 1;
        h.update(m * 60000 + 30000, heard, sent, 2);
    }
    kvx::status::RadioPortStatus one, two;
    h.copyTo(0, one);
    h.copyTo(1, two);
    for (int k = 0; k < kMinutes; ++k) {
        EXPECT_EQ(one.heardPerMinute[k], 1u) << k;
        EXPECT_EQ(two.heardPerMinute[k], 0u) << k;
        EXPECT_EQ(two.sentPerMinute[k], k == kMinutes - 1 ? 1u : 0u) << k;
    }
    // Then two hours of silence: nothing is left.
    h.update(90 * 60000 + 2 * 3600000, heard, sent, 2);
    h.copyTo(0, one);
    for (int k = 0; k < kMinutes; ++k) EXPECT_EQ(one.heardPerMinute[k], 0u) << k;
}

}  // namespace
