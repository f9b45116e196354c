// Callsigns and numbers as characters. The store functions write them at a
// position and return the cell after them; the print functions hand each
// piece to the sink as one run.
#pragma once
#include <cstddef>
#include <cstdint>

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

// Stores two upper-case hex digits at `position` and returns the cell after them.
inline uint8_t* storeHexByte(uint8_t value, uint8_t* position) {
    *position++ = static_cast<uint8_t>(stored::kHexDigits[value >> 4]);
    *position++ = static_cast<uint8_t>(stored::kHexDigits[value & 0x0F]);
    return position;
}

// 1 to 3 digits.
inline uint8_t* storeDecimalByte(uint8_t value, uint8_t* position) {
    if (value >= 100) {
        *position++ = stored::digit(value / 100);
        *position++ = stored::digit(value / 10 % 10);
    } else if (value >= 10) {
        *position++ = stored::digit(value / 10);
    }
    *position++ = stored::digit(value % 10);
    return position;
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

// The callsign of the address field as formatCallsign gives it: 1 to 9 characters.
inline uint8_t* storeCallsign(const uint8_t* address, uint8_t* position) {
    for (int i = 0; i < ax25::kCallsignChars; ++i) {
        if (address[i] == ax25::kShiftedBlank) break;
        *position++ = static_cast<uint8_t>(ax25::unshiftedChar(address[i]));
    }
    uint8_t ssid = ax25::ssidOf(address[ax25::kSsidByte]);
    if (ssid != 0) {
        *position++ = '-';
        if (ssid >= 10) {
            *position++ = '1';
            ssid = static_cast<uint8_t>(ssid - 10);
        }
        *position++ = stored::digit(ssid);
    }
    return position;
}
void printDecimal32(CharSink& sink, uint32_t value);
void printDottedQuad(CharSink& sink, const uint8_t* bytes);
void printString(CharSink& sink, const char* text);
void printCounted(CharSink& sink, const uint8_t* text, size_t count);
void printSequenceDigit(CharSink& sink, uint8_t value);

// The callsign of the address field, written as formatCallsign gives it.
void printCallsign(CharSink& sink, const uint8_t* address);

}  // namespace molt
