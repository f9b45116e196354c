// The byte-order helpers against byte strings written out by hand.
#include "common/format/byte_order.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace molt {
namespace {

struct Case {
    std::array<uint8_t, 4> bytes;
    uint16_t little16, big16;
    uint32_t little32, big32;
};

const Case kCases[] = {
    {{0x00, 0x00, 0x00, 0x00}, 0x0000, 0x0000, 0x00000000, 0x00000000},
    {{0x01, 0x00, 0x00, 0x00}, 0x0001, 0x0100, 0x00000001, 0x01000000},
    {{0x34, 0x12, 0x00, 0x00}, 0x1234, 0x3412, 0x00001234, 0x34120000},
    {{0x4D, 0x3C, 0xB2, 0xA1}, 0x3C4D, 0x4D3C, 0xA1B23C4D, 0x4D3CB2A1},  // a pcap magic, both orders
    {{0xFF, 0x80, 0x7F, 0x01}, 0x80FF, 0xFF80, 0x017F80FF, 0xFF807F01},  // high bits in every byte
    {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
};

TEST(ByteOrder, ReadsEachOrder) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.little32);
        EXPECT_EQ(readLittle16(c.bytes.data()), c.little16);
        EXPECT_EQ(readBig16(c.bytes.data()), c.big16);
        EXPECT_EQ(readLittle32(c.bytes.data()), c.little32);
        EXPECT_EQ(readBig32(c.bytes.data()), c.big32);
    }
}

TEST(ByteOrder, WritesLittleEndianAndNothingBeyond) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.little32);
        std::array<uint8_t, 6> out;
        out.fill(0xAA);
        writeLittle32(out.data() + 1, c.little32);
        EXPECT_EQ(out, (std::array<uint8_t, 6>{0xAA, c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3], 0xAA}));
        out.fill(0xAA);
        writeLittle16(out.data() + 1, c.little16);
        EXPECT_EQ(out, (std::array<uint8_t, 6>{0xAA, c.bytes[0], c.bytes[1], 0xAA, 0xAA, 0xAA}));
    }
}

}  // namespace
}  // namespace molt
