// Radio input is untrusted: random records and records with length fields
// that do not fit their frames must decode without a fault (this runs under
// the sanitizers), always end with a CR, and carry nothing over from one
// record to the next.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "tests/common/monitor/monitor_fixture.h"
#include "common/monitor/netrom.h"

namespace molt::test {
namespace {

// A record of random bytes, shaped often enough to get past the filter and
// into every decoder: an address end, I/UI/FRMR control bytes, the NET/ROM
// PID, a NODES signature, and length fields at and around the edges.
Record randomRecord(std::mt19937& random) {
    Record r;
    std::uniform_int_distribution<int> byte(0, 255);
    for (uint8_t& b : r) b = static_cast<uint8_t>(byte(random));
    const int digipeaters = std::uniform_int_distribution<int>(0, 8)(random);
    for (int k = 0; k < 8; ++k) {
        uint8_t& ssid = r[static_cast<size_t>(record::kSource + address::kSsid + address::kSize * k)];
        ssid = static_cast<uint8_t>(k == digipeaters ? (ssid | 1) : (ssid & ~1));
    }
    const int n = digipeaters > 7 ? 7 : digipeaters;
    const auto control = static_cast<size_t>(record::kDigipeaters + address::kSize * n);
    const uint8_t controls[] = {0x00, 0x03, 0x13, 0x87, 0x01, 0x63, r[control]};
    r[control] = controls[byte(random) % 7];
    if (byte(random) < 160) r[control + 1] = kNetRomPid;
    if (byte(random) < 64) r[control + 2] = 0xFF;
    const int lengths[] = {0, 1, 20, 21 + 7 * n, 28 + 7 * n, 40 + 7 * n, 41 + 7 * n, 56 + 7 * n,
                           335, 336, 340, 0xFFFF, byte(random), byte(random) * 256 + byte(random)};
    const int length = lengths[byte(random) % 14];
    r[record::kLength] = static_cast<uint8_t>(length);
    r[record::kLength + 1] = static_cast<uint8_t>(length >> 8);
    r[record::kPort] = static_cast<uint8_t>(r[record::kPort] & 0x8F);  // mostly ports 0 to 15
    return r;
}

TEST(MonitorRobustness, RandomRecordsDecodeSafely) {
    std::mt19937 random(20240309);
    // On the heap and exactly fetch-sized, so a read past it is caught.
    auto fixture = std::make_unique<MonitorFixture>();
    MonitorFixture& m = *fixture;
    m.settings.monitorPortMask = 0xFFFF;
    int shown = 0;
    for (int i = 0; i < 20000; ++i) {
        auto record = std::make_unique<Record>(randomRecord(random));
        m.clock.ticks = static_cast<uint32_t>(random());
        const std::string out = m.show(*record);
        if (out.empty()) continue;
        ++shown;
        ASSERT_EQ(out.back(), '\r') << "record " << i;
        ASSERT_EQ(out[2], ':') << "record " << i;
        // The longest output: a NODES broadcast of the 14 entries the copy can
        // hold, 42 characters each, under a frame line of at most 170.
        ASSERT_LE(out.size(), 170u + 14 * 42) << "record " << i;
        // Nothing carries over: the same record decodes the same again,
        // after another one came in between.
        if (i % 16 == 0) {
            m.show(randomRecord(random));
            ASSERT_EQ(m.show(*record), out) << "record " << i;
        }
    }
    EXPECT_GT(shown, 10000);
}

}  // namespace
}  // namespace molt::test
