// 16- and 32-bit values in byte buffers: little-endian as monitor records,
// AGW frame headers and capture files keep them, and big-endian for a
// capture written on a machine of the other order.
#pragma once
#include <cstdint>

namespace molt {

constexpr uint16_t readLittle16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

constexpr uint32_t readLittle32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

constexpr uint16_t readBig16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

constexpr uint32_t readBig32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

constexpr void writeLittle16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

constexpr void writeLittle32(uint8_t* p, uint32_t v) {
    writeLittle16(p, static_cast<uint16_t>(v));
    writeLittle16(p + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace molt
