#include "common/format/format.h"

#include <cstring>

namespace molt {

namespace {
uint8_t digit(uint32_t value) { return static_cast<uint8_t>('0' + value); }
void emitStored(CharSink& sink, const uint8_t* text, const uint8_t* end) {
    sink.emitChars(text, static_cast<size_t>(end - text));
}
}  // namespace

uint8_t formatCallsign(const uint8_t* address, CallsignText& out) {
    out.length = static_cast<uint8_t>(storeCallsign(address, out.text) - out.text);
    // The cells past the callsign read as blanks, whatever the store left there.
    std::memset(out.text + out.length, ' ', sizeof out.text - out.length);
    return address[ax25::kSsidByte];
}

uint8_t* storeDecimal32(uint32_t value, uint8_t* position) {
    // Digits by repeated subtraction, largest power first; the billions digit
    // comes first so that every 32-bit value is written correctly.
    static constexpr uint32_t kPowers[] = {1000000000u, 100000000u, 10000000u, 1000000u,
                                           100000u,     10000u,     1000u,     100u, 10u};
    bool seen = false;
    for (uint32_t power : kPowers) {
        uint32_t count = 0;
        while (value >= power) {
            value -= power;
            ++count;
        }
        if (count != 0 || seen) {
            *position++ = digit(count);
            seen = true;
        }
    }
    *position++ = digit(value);
    return position;
}

uint8_t* storeDottedQuad(const uint8_t* bytes, uint8_t* position) {
    for (int i = 0; i < 4; ++i) {
        if (i != 0) *position++ = '.';
        position = storeDecimalByte(bytes[i], position);
    }
    return position;
}

void printCallsign(CharSink& sink, const uint8_t* address) {
    uint8_t text[sizeof(CallsignText::text)];
    emitStored(sink, text, storeCallsign(address, text));
}

void printDecimalByte(CharSink& sink, uint8_t value) {
    uint8_t text[3];
    emitStored(sink, text, storeDecimalByte(value, text));
}

void printTwoDigits(CharSink& sink, uint8_t value) {
    uint8_t text[2];
    emitStored(sink, text, storeTwoDigits(value, text));
}

void printHexByte(CharSink& sink, uint8_t value) {
    uint8_t text[2];
    emitStored(sink, text, storeHexByte(value, text));
}

void printDecimal32(CharSink& sink, uint32_t value) {
    uint8_t text[10];
    emitStored(sink, text, storeDecimal32(value, text));
}

void printDottedQuad(CharSink& sink, const uint8_t* bytes) {
    uint8_t text[15];
    emitStored(sink, text, storeDottedQuad(bytes, text));
}

void printString(CharSink& sink, const char* text) {
    sink.emitChars(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

void printCounted(CharSink& sink, const uint8_t* text, size_t count) { sink.emitChars(text, count); }

void printSequenceDigit(CharSink& sink, uint8_t value) { sink.emitChar(static_cast<uint8_t>('0' + (value & 7))); }

}  // namespace molt
