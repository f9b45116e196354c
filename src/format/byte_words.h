// Text examined eight bytes at a time, for the scans that look for the few
// bytes that need care (controls, bytes past ASCII) in runs of plain text.
// The tests are exact, not hints: a carry out of one byte can only reach
// the next where that byte already answers the test, for these bounds.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

namespace molt::words {

constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHighs = 0x8080808080808080u;

inline uint64_t load(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Whether any byte of the word is below `bound` (at most 0x80).
constexpr bool anyBelow(uint64_t w, uint8_t bound) { return ((w - kOnes * bound) & ~w & kHighs) != 0; }

// Whether any byte of the word is above `bound` (at most 0x7F).
constexpr bool anyAbove(uint64_t w, uint8_t bound) { return (((w + kOnes * (127u - bound)) | w) & kHighs) != 0; }

// Where in the word (0 to 7, the first byte in memory first) the first
// byte below `low` (at most 0x80) or above `high` (at most 0x7F) lies; 8
// where none does. A borrow or a carry only ever moves towards the bytes
// after one that answers, so the first flagged byte is exact.
inline unsigned firstOutside(uint64_t w, uint8_t low, uint8_t high) {
    static_assert(std::endian::native == std::endian::little, "the first byte in memory is the word's lowest");
    const uint64_t flags = ((w - kOnes * low) & ~w & kHighs) | (((w + kOnes * (127u - high)) | w) & kHighs);
    return static_cast<unsigned>(std::countr_zero(flags)) / 8;
}

}  // namespace molt::words
