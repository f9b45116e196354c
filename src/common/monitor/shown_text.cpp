// The monitor's text filter, sixteen bytes at a time. Text of every byte
// value (binary data, eight-bit text) has a dropped control in most blocks:
// where the processor can shuffle bytes (SSSE3, asked of it at run time, as
// the build targets the plain x86-64 set), each half block's shown bytes are
// gathered by one shuffle from a table; otherwise each byte is stored and
// the position moved on past the shown ones only. Neither branches on a
// byte's value.
#include "common/monitor/shown_text.h"

#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define MOLT_SHUFFLE_AT_RUN_TIME 1
#endif

namespace molt {

namespace {

constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;

constexpr bool shown(uint8_t c) { return c >= 0x20 || c == kLF || c == kCR; }

uint8_t* storeShownBytes(const uint8_t* text, size_t count, uint8_t* to) {
    for (size_t i = 0; i < count; ++i) {
        *to = text[i];
        to += shown(text[i]) ? 1 : 0;
    }
    return to;
}

#if defined(__SSE2__)
// A bit for each byte of the block that is dropped.
inline unsigned droppedBytes(__m128i v) {
    const __m128i belowBlank = _mm_set1_epi8(0x1F), lf = _mm_set1_epi8(kLF), cr = _mm_set1_epi8(kCR);
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, belowBlank), v);
    const __m128i lineEnd = _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(lineEnd, control)));
}
#endif

#if defined(MOLT_SHUFFLE_AT_RUN_TIME)
// For each set of kept bytes of eight, where each comes from, in order, then
// 0x80 (a shuffle's zero); and how many there are.
struct Gathers {
    uint8_t from[256][8] = {};
    uint8_t count[256] = {};
    constexpr Gathers() {
        for (int keep = 0; keep < 256; ++keep) {
            int n = 0;
            for (int b = 0; b < 8; ++b)
                if ((keep >> b) & 1) from[keep][n++] = static_cast<uint8_t>(b);
            count[keep] = static_cast<uint8_t>(n);
            for (int k = n; k < 8; ++k) from[keep][k] = 0x80;
        }
    }
};
constexpr Gathers kGathers{};

// The kept bytes of the block (a bit each in `keep`) from `to`, sixteen
// bytes stored.
__attribute__((target("ssse3"))) inline uint8_t* gather(__m128i v, unsigned keep, uint8_t* to) {
    const unsigned low = keep & 0xFF, high = keep >> 8;
    const __m128i lowFrom = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kGathers.from[low]));
    const __m128i highFrom =
        _mm_add_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kGathers.from[high])), _mm_set1_epi8(8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(v, lowFrom));
    to += kGathers.count[low];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(v, highFrom));
    return to + kGathers.count[high];
}

__attribute__((target("ssse3"))) uint8_t* storeShownShuffled(const uint8_t* text, size_t count, uint8_t* to) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        to = gather(v, ~droppedBytes(v) & 0xFFFFu, to);
    }
    if (i == count) return to;
    if (count < 16) return storeShownBytes(text + i, count - i, to);
    // The last sixteen bytes, those taken already left out.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + count - 16));
    const unsigned taken = static_cast<unsigned>(i - (count - 16));
    return gather(v, ~droppedBytes(v) & (0xFFFFu << taken) & 0xFFFFu, to);
}
#endif

}  // namespace

uint8_t* storeShownText(const uint8_t* text, size_t count, uint8_t* to) {
#if defined(MOLT_SHUFFLE_AT_RUN_TIME)
    if (__builtin_cpu_supports("ssse3")) return storeShownShuffled(text, count, to);
#endif
    return storeShownTextPlain(text, count, to);
}

uint8_t* storeShownTextPlain(const uint8_t* text, size_t count, uint8_t* to) {
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes without a dropped one (most text) are taken at once.
    for (; i + 16 <= count; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
        if (droppedBytes(v) == 0) {
            to += 16;
            continue;
        }
        to = storeShownBytes(text + i, 16, to);
    }
#endif
    return storeShownBytes(text + i, count - i, to);
}

}  // namespace molt
