// Callsigns and numbers as characters. All but formatCallsign and
// storeHexByte hand each character to the sink the moment it is produced.
#pragma once
#include <cstddef>
#include <cstdint>

#include "format/char_sink.h"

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
// Stores two upper-case hex digits at `position` and returns the cell after them.
uint8_t* storeHexByte(uint8_t value, uint8_t* position);
void printDecimal32(CharSink& sink, uint32_t value);
void printDottedQuad(CharSink& sink, const uint8_t* bytes);
void printString(CharSink& sink, const char* text);
void printCounted(CharSink& sink, const uint8_t* text, size_t count);
void printSequenceDigit(CharSink& sink, uint8_t value);

// The callsign of the address field, written as formatCallsign gives it.
void printCallsign(CharSink& sink, const uint8_t* address);

}  // namespace molt
