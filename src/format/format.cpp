#include "format/format.h"

#include <cstring>

namespace molt {

namespace {
constexpr uint8_t kShiftedBlank = 0x40;
constexpr char kHexDigits[] = "0123456789ABCDEF";

void emitDigit(CharSink& sink, uint32_t digit) { sink.emitChar(static_cast<uint8_t>('0' + digit)); }
}  // namespace

uint8_t formatCallsign(const uint8_t* address, CallsignText& out) {
    for (auto& c : out.text) c = ' ';
    uint8_t length = 0;
    for (int i = 0; i < 6; ++i) {
        if (address[i] == kShiftedBlank) break;
        out.text[length++] = static_cast<uint8_t>(address[i] >> 1);
    }
    const uint8_t ssidByte = address[6];
    uint8_t ssid = (ssidByte >> 1) & 0x0F;
    if (ssid != 0) {
        out.text[length++] = '-';
        if (ssid >= 10) {
            out.text[length++] = '1';
            ssid = static_cast<uint8_t>(ssid - 10);
        }
        out.text[length++] = static_cast<uint8_t>('0' + ssid);
    }
    out.length = length;
    return ssidByte;
}

void printCallsign(CharSink& sink, const uint8_t* address) {
    CallsignText text;
    formatCallsign(address, text);
    printCounted(sink, text.text, text.length);
}

void printDecimalByte(CharSink& sink, uint8_t value) {
    if (value >= 100) {
        emitDigit(sink, value / 100);
        emitDigit(sink, value / 10 % 10);
    } else if (value >= 10) {
        emitDigit(sink, value / 10);
    }
    emitDigit(sink, value % 10);
}

void printTwoDigits(CharSink& sink, uint8_t value) {
    value %= 100;
    emitDigit(sink, value / 10);
    emitDigit(sink, value % 10);
}

void printHexByte(CharSink& sink, uint8_t value) {
    sink.emitChar(static_cast<uint8_t>(kHexDigits[value >> 4]));
    sink.emitChar(static_cast<uint8_t>(kHexDigits[value & 0x0F]));
}

uint8_t* storeHexByte(uint8_t value, uint8_t* position) {
    *position++ = static_cast<uint8_t>(kHexDigits[value >> 4]);
    *position++ = static_cast<uint8_t>(kHexDigits[value & 0x0F]);
    return position;
}

void printDecimal32(CharSink& sink, uint32_t value) {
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
            emitDigit(sink, count);
            seen = true;
        }
    }
    emitDigit(sink, value);
}

void printDottedQuad(CharSink& sink, const uint8_t* bytes) {
    for (int i = 0; i < 4; ++i) {
        if (i != 0) sink.emitChar('.');
        printDecimalByte(sink, bytes[i]);
    }
}

void printString(CharSink& sink, const char* text) {
    sink.emitChars(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

void printCounted(CharSink& sink, const uint8_t* text, size_t count) { sink.emitChars(text, count); }

void printSequenceDigit(CharSink& sink, uint8_t value) { sink.emitChar(static_cast<uint8_t>('0' + (value & 7))); }

}  // namespace molt
