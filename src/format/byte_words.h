// Text examined eight bytes at a time, for the scans that look for the few
// bytes that need care (controls, bytes past ASCII) in runs of plain text.
// The tests are exact, not hints: a carry out of one byte can only reach
// the next where that byte already answers the test, for these bounds.
#pragma once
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

}  // namespace molt::words
