// The AXUDP datagram: the frame check sequence against its published check
// value and byte order, every length at the edges, a damaged byte anywhere,
// and the addresses of the settings with and without a port.
#include "switch/radios/axudp/axudp_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/switch/link/link_rig.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace axudp = kvx::axudp;

Bytes datagramOf(const Bytes& frame) {
    Bytes out(frame.size() + axudp::kFcsSize + 8);
    out.resize(axudp::encode(frame.data(), frame.size(), out.data(), out.size()));
    return out;
}

Bytes frameOfLength(size_t length) {
    Bytes f = kvx::test::frameFrom("UI C", "W2BBB", "CQ");
    f.resize(length, 'x');
    return f;
}

TEST(AxudpCodec, TheFcsIsCrc16X25SentLowByteFirst) {
    const std::string check = "123456789";
    EXPECT_EQ(axudp::fcs(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0x906E);
    const Bytes frame = frameOfLength(20);
    const Bytes d = datagramOf(frame);
    ASSERT_EQ(d.size(), frame.size() + 2);
    const uint16_t sum = axudp::fcs(frame.data(), frame.size());
    EXPECT_EQ(d[frame.size()], sum & 0xFF);
    EXPECT_EQ(d[frame.size() + 1], sum >> 8);
    EXPECT_EQ(Bytes(d.begin(), d.end() - 2), frame);
    EXPECT_EQ(axudp::check(d.data(), d.size()), axudp::Check::Good);
    Bytes swapped = d;
    std::swap(swapped[frame.size()], swapped[frame.size() + 1]);
    EXPECT_EQ(axudp::check(swapped.data(), swapped.size()), axudp::Check::BadFcs);
}

TEST(AxudpCodec, EveryDamagedByteIsFound) {
    const Bytes d = datagramOf(frameOfLength(40));
    for (size_t i = 0; i < d.size(); ++i)
        for (int bit : {0x01, 0x10, 0x80}) {
            Bytes bad = d;
            bad[i] = static_cast<uint8_t>(bad[i] ^ bit);
            EXPECT_EQ(axudp::check(bad.data(), bad.size()), axudp::Check::BadFcs) << "byte " << i;
        }
}

TEST(AxudpCodec, LengthsAtTheEdges) {
    struct Case {
        size_t frame;
        bool encodes;
        axudp::Check check;  // of a datagram of frame + 2 bytes with a good FCS
    } cases[] = {
        {axudp::kMinFrame - 1, false, axudp::Check::TooShort},
        {axudp::kMinFrame, true, axudp::Check::Good},
        {331, true, axudp::Check::Good},  // what a monitor record holds, and past it
        {332, true, axudp::Check::Good},
        {600, false, axudp::Check::TooLong},
        {axudp::kMaxFrame, true, axudp::Check::Good},
        {axudp::kMaxFrame + 1, false, axudp::Check::TooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        const Bytes frame = frameOfLength(c.frame);
        Bytes d = datagramOf(frame);
        EXPECT_EQ(!d.empty(), c.encodes);
        if (d.empty()) {
            d = frame;
            const uint16_t sum = axudp::fcs(frame.data(), frame.size());
            d.push_back(static_cast<uint8_t>(sum & 0xFF));
            d.push_back(static_cast<uint8_t>(sum >> 8));
        }
        EXPECT_EQ(axudp::check(d.data(), d.size()), c.check);
    }
    const uint8_t none[1] = {0};
    EXPECT_EQ(axudp::check(none, 0), axudp::Check::TooShort);
    const Bytes frame = frameOfLength(30);
    uint8_t small[31];
    EXPECT_EQ(axudp::encode(frame.data(), frame.size(), small, sizeof small), 0u) << "no room for the FCS";
}

TEST(AxudpCodec, AddressesWithAndWithoutAPort) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"192.0.2.1:10094", true, "192.0.2.1", 10094},
        {"192.0.2.1", true, "192.0.2.1", 10093},
        {"w2bbb.example.net", true, "w2bbb.example.net", 10093},
        {"[2001:db8::3]:93", true, "2001:db8::3", 93},
        {"[::1]", true, "::1", 10093},
        {"2001:db8::3", false, "", 0},
        {"::1", false, "", 0},
        {"host:0", false, "", 0},
        {"host:70000", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string host;
        uint16_t port = 0;
        EXPECT_EQ(axudp::splitAddress(c.text, host, port), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

}  // namespace
