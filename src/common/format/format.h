// Callsigns and numbers as characters. The store functions write them at a
// position and return the cell after them; the print functions hand each
// piece to the sink as one run.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/ax25/ax25_vocabulary.h"
#include "common/format/char_sink.h"

namespace molt {

struct CallsignText {
    uint8_t text[10] = {};
    uint8_t length = 0;
};

// Decodes a 7-byte AX.25 address field: the shifted callsign up to the first
// shifted blank, then -SSID when it is not 0. Returns the SSID byte unchanged.
uint8_t formatCallsign(const uint8_t* address, CallsignText& out);

void printDecimalByte(CharSink& sink, uint8_t value);
void printTwoDigits(CharSink& sink, uint8_t value);
void printHexByte(CharSink& sink, uint8_t value);

// The stores a monitor line is made of, a few on every line, are inline so
// that the line's builder pays no call for each.
namespace stored {
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr uint8_t digit(uint32_t value) { return static_cast<uint8_t>('0' + value); }
}  // namespace stored

// Stores a literal's characters at `position` and returns the cell after them.
template <size_t N>
inline uint8_t* storeLiteral(const char (&text)[N], uint8_t* position) {
    std::memcpy(position, text, N - 1);
    return position + (N - 1);
}

// Stores two upper-case hex digits at `position` and returns the cell after them.
inline uint8_t* storeHexByte(uint8_t value, uint8_t* position) {
    *position++ = static_cast<uint8_t>(stored::kHexDigits[value >> 4]);
    *position++ = static_cast<uint8_t>(stored::kHexDigits[value & 0x0F]);
    return position;
}

namespace stored {
// The digits of every byte value and how many there are: a look-up in
// place of a branch on the value's size, which varies from field to field.
struct DecimalBytes {
    uint8_t text[256][4] = {};  // three cells, then the count
    constexpr DecimalBytes() {
        for (int v = 0; v < 256; ++v) {
            int n = 0;
            if (v >= 100) text[v][n++] = digit(static_cast<uint32_t>(v / 100));
            if (v >= 10) text[v][n++] = digit(static_cast<uint32_t>(v / 10 % 10));
            text[v][n++] = digit(static_cast<uint32_t>(v % 10));
            text[v][3] = static_cast<uint8_t>(n);
        }
    }
};
inline constexpr DecimalBytes kDecimalBytes{};
}  // namespace stored

// 1 to 3 digits; stores three bytes at `position` whatever the count.
inline uint8_t* storeDecimalByte(uint8_t value, uint8_t* position) {
    const uint8_t* digits = stored::kDecimalBytes.text[value];
    std::memcpy(position, digits, 3);
    return position + digits[3];
}

// The value modulo 100.
inline uint8_t* storeTwoDigits(uint8_t value, uint8_t* position) {
    value %= 100;
    *position++ = stored::digit(value / 10);
    *position++ = stored::digit(value % 10);
    return position;
}

uint8_t* storeDecimal32(uint32_t value, uint8_t* position);   // 1 to 10 digits
uint8_t* storeDottedQuad(const uint8_t* bytes, uint8_t* position);  // 7 to 15 characters

// The callsign of the address field as formatCallsign gives it: 1 to 9
// characters. Stores up to 10 bytes at `position` (what lies past the
// returned cell is scratch). The six characters are unshifted and stored
// at once as a word, and the position moved past those before the first
// shifted blank, found in the word too; the suffix is stored whole from a
// table, the position moved by its length: no branch on the callsign's
// length or the SSID, which vary from frame to frame. Reads only the seven
// bytes of the field.
inline uint8_t* storeCallsign(const uint8_t* address, uint8_t* position) {
    static_assert(std::endian::native == std::endian::little, "the first byte in memory is the word's lowest");
    constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    uint32_t low, high;
    std::memcpy(&low, address, sizeof low);
    std::memcpy(&high, address + 3, sizeof high);
    const uint64_t field = low | uint64_t{high} << 24;  // the seven bytes, a zero byte above
    const uint64_t characters = (field >> 1) & (kOnes * 0x7F);
    // A zero byte where a shifted blank lies; the lowest flag found this way
    // is exact. The SSID byte's flag stops the callsign at six.
    const uint64_t blanks = field ^ (kOnes * ax25::kShiftedBlank);
    const uint64_t flags = ((blanks - kOnes) & ~blanks & kHighs) | uint64_t{0x80} << (8 * ax25::kCallsignChars);
    std::memcpy(position, &characters, sizeof characters);
    position += std::countr_zero(flags) / 8;
    // "-1" to "-9", "-10" to "-15", nothing for SSID 0: three bytes stored.
    static constexpr uint8_t kSuffixes[16][4] = {
        {0, 0, 0, 0},       {'-', '1', 0, 2},   {'-', '2', 0, 2},   {'-', '3', 0, 2},
        {'-', '4', 0, 2},   {'-', '5', 0, 2},   {'-', '6', 0, 2},   {'-', '7', 0, 2},
        {'-', '8', 0, 2},   {'-', '9', 0, 2},   {'-', '1', '0', 3}, {'-', '1', '1', 3},
        {'-', '1', '2', 3}, {'-', '1', '3', 3}, {'-', '1', '4', 3}, {'-', '1', '5', 3}};
    const uint8_t* suffix = kSuffixes[ax25::ssidOf(address[ax25::kSsidByte])];
    std::memcpy(position, suffix, 3);
    return position + suffix[3];
}
void printDecimal32(CharSink& sink, uint32_t value);
void printDottedQuad(CharSink& sink, const uint8_t* bytes);
void printString(CharSink& sink, const char* text);
void printCounted(CharSink& sink, const uint8_t* text, size_t count);
void printSequenceDigit(CharSink& sink, uint8_t value);

// The callsign of the address field, written as formatCallsign gives it.
void printCallsign(CharSink& sink, const uint8_t* address);

}  // namespace molt
