// Text examined a word (or sixteen bytes) at a time, for the scans that
// look for the few bytes that need care (controls, bytes past ASCII) in
// runs of plain text. The tests are exact, not hints: a carry out of one
// byte can only reach the next where that byte already answers the test,
// for these bounds.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Where in the word (0 to 7, the first byte in memory first) the first
// byte below `low` (at most 0x80) or above `high` (at most 0x7F) lies; 8
// where none does. A borrow or a carry only ever moves towards the bytes
// after one that answers, so the first flagged byte is exact.
inline unsigned firstOutside(uint64_t w, uint8_t low, uint8_t high) {
    static_assert(std::endian::native == std::endian::little, "the first byte in memory is the word's lowest");
    const uint64_t flags = ((w - kOnes * low) & ~w & kHighs) | (((w + kOnes * (127u - high)) | w) & kHighs);
    return static_cast<unsigned>(std::countr_zero(flags)) / 8;
}

// How many bytes at the start of text[0, count) lie from `low` to `high`
// (bounds as firstOutside takes them). A run of eight or more is read a
// word at a time to its end, the last word overlapping the one before.
inline size_t runBetween(const uint8_t* text, size_t count, uint8_t low, uint8_t high) {
    if (count < 8) {
        size_t n = 0;
        while (n < count && text[n] >= low && text[n] <= high) ++n;
        return n;
    }
    size_t n = 0;
    for (; n + 8 <= count; n += 8) {
        const unsigned k = firstOutside(load(text + n), low, high);
        if (k < 8) return n + k;
    }
    if (n == count) return n;
    // The bytes before n are inside already, so what is outside lies past them.
    const unsigned k = firstOutside(load(text + count - 8), low, high);
    return k < 8 ? count - 8 + k : count;
}

// How many bytes at the start of text[0, count) are printable ASCII (0x20
// to 0x7E): runBetween for those bounds, sixteen bytes at a time where the
// processor compares sixteen at once.
inline size_t printableRun(const uint8_t* text, size_t count) {
    size_t n = 0;
#if defined(__SSE2__)
    // Signed, the bytes from 0x80 up are below the blank too.
    const __m128i blank = _mm_set1_epi8(0x20);
    const __m128i del = _mm_set1_epi8(0x7F);
    for (; n + 16 <= count; n += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + n));
        const int outside = _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(v, blank), _mm_cmpeq_epi8(v, del)));
        if (outside != 0) return n + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(outside)));
    }
    if (count - n >= 8 || count < 8) return n + runBetween(text + n, count - n, 0x20, 0x7E);
    // As in runBetween: a last word overlaps what is known to be inside.
    return count - 8 + runBetween(text + count - 8, 8, 0x20, 0x7E);
#else
    return runBetween(text, count, 0x20, 0x7E);
#endif
}

}  // namespace molt::words
