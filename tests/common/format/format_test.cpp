#include "common/format/format.h"

#include <gtest/gtest.h>

#include "common/format/line_buffer.h"

#include <functional>
#include <string>

namespace molt {
namespace {

struct TextSink : CharSink {
    void emitChar(uint8_t c) override { text += static_cast<char>(c); }
    std::string text;
};

// An AX.25 address field: callsign shifted left by one, blank-padded, then the SSID byte.
std::string address(const char* call, uint8_t ssidByte) {
    std::string a(7, '\0');
    for (size_t i = 0; i < 6; ++i) {
        const char c = *call ? *call++ : ' ';
        a[i] = static_cast<char>(static_cast<uint8_t>(c) << 1);
    }
    a[6] = static_cast<char>(ssidByte);
    return a;
}

std::string callsignOf(const std::string& field) {
    CallsignText text;
    formatCallsign(reinterpret_cast<const uint8_t*>(field.data()), text);
    return std::string(reinterpret_cast<char*>(text.text), text.length);
}

TEST(FormatCallsign, DecodesShiftedCallsignAndSsid) {
    struct Case {
        const char* name;
        std::string field;
        std::string expected;
    };
    std::string middleBlank = address("AB", 0x60);
    middleBlank[3] = static_cast<char>('Z' << 1);  // text after the shifted blank is ignored
    std::string oddByte = address("ABC", 0x60);
    oddByte[1] = 0x41;  // not a shifted blank: becomes a blank character and the call goes on
    const Case cases[] = {
        {"plain", address("N0CALL", 0x60), "N0CALL"},
        {"ssid 1", address("N0CALL", 0x62), "N0CALL-1"},
        {"ssid 9", address("W1AW", 0x72), "W1AW-9"},
        {"ssid 10", address("W1AW", 0x74), "W1AW-10"},
        {"ssid 15", address("K4DBZ", 0x7E), "K4DBZ-15"},
        {"all blanks ssid 0", address("", 0x60), ""},
        {"all blanks ssid 5", address("", 0x6A), "-5"},
        {"blank ends the call", middleBlank, "AB"},
        {"0x41 is not a blank", oddByte, "A C"},
        {"bit 7 and extension bit ignored", address("NODES", 0xE1), "NODES"},
    };
    for (const Case& c : cases) EXPECT_EQ(callsignOf(c.field), c.expected) << c.name;
}

TEST(FormatCallsign, ReturnsTheSsidByteAndFillsBlanks) {
    const std::string field = address("N0CALL", 0xE5);
    CallsignText text;
    EXPECT_EQ(formatCallsign(reinterpret_cast<const uint8_t*>(field.data()), text), 0xE5);
    EXPECT_EQ(text.length, 8);
    EXPECT_EQ(text.text[8], ' ');
    EXPECT_EQ(text.text[9], ' ');
}

std::string printed(const std::function<void(CharSink&)>& print) {
    TextSink sink;
    print(sink);
    return sink.text;
}

TEST(FormatNumbers, WriteTheirDigits) {
    struct Case {
        const char* name;
        std::function<void(CharSink&)> print;
        std::string expected;
    };
    const uint8_t quad[] = {44, 1, 2, 3};
    const uint8_t maxQuad[] = {255, 0, 100, 9};
    const Case cases[] = {
        {"byte 0", [](CharSink& s) { printDecimalByte(s, 0); }, "0"},
        {"byte 9", [](CharSink& s) { printDecimalByte(s, 9); }, "9"},
        {"byte 10", [](CharSink& s) { printDecimalByte(s, 10); }, "10"},
        {"byte 105", [](CharSink& s) { printDecimalByte(s, 105); }, "105"},
        {"byte 255", [](CharSink& s) { printDecimalByte(s, 255); }, "255"},
        {"two digits 5", [](CharSink& s) { printTwoDigits(s, 5); }, "05"},
        {"two digits 60", [](CharSink& s) { printTwoDigits(s, 60); }, "60"},
        {"two digits 123", [](CharSink& s) { printTwoDigits(s, 123); }, "23"},
        {"two digits 255", [](CharSink& s) { printTwoDigits(s, 255); }, "55"},
        {"hex 0A", [](CharSink& s) { printHexByte(s, 0x0A); }, "0A"},
        {"hex FF", [](CharSink& s) { printHexByte(s, 0xFF); }, "FF"},
        {"hex 00", [](CharSink& s) { printHexByte(s, 0x00); }, "00"},
        {"decimal32 0", [](CharSink& s) { printDecimal32(s, 0); }, "0"},
        {"decimal32 10", [](CharSink& s) { printDecimal32(s, 10); }, "10"},
        {"decimal32 100", [](CharSink& s) { printDecimal32(s, 100); }, "100"},
        {"decimal32 999999999", [](CharSink& s) { printDecimal32(s, 999999999u); }, "999999999"},
        {"decimal32 1000000000", [](CharSink& s) { printDecimal32(s, 1000000000u); }, "1000000000"},
        {"decimal32 max", [](CharSink& s) { printDecimal32(s, 4294967295u); }, "4294967295"},
        {"decimal32 3000000001", [](CharSink& s) { printDecimal32(s, 3000000001u); }, "3000000001"},
        {"dotted quad", [&](CharSink& s) { printDottedQuad(s, quad); }, "44.1.2.3"},
        {"dotted quad wide", [&](CharSink& s) { printDottedQuad(s, maxQuad); }, "255.0.100.9"},
        {"sequence 5", [](CharSink& s) { printSequenceDigit(s, 5); }, "5"},
        {"sequence low 3 bits", [](CharSink& s) { printSequenceDigit(s, 0xAB); }, "3"},
    };
    for (const Case& c : cases) EXPECT_EQ(printed(c.print), c.expected) << c.name;
}

TEST(FormatText, StringStopsAtZeroCountedWritesEverything) {
    EXPECT_EQ(printed([](CharSink& s) { printString(s, "AB\rC"); }), "AB\rC");
    const uint8_t counted[] = {'A', 0, ' ', 'B'};
    EXPECT_EQ(printed([&](CharSink& s) { printCounted(s, counted, 4); }), std::string("A\0 B", 4));
    EXPECT_EQ(printed([&](CharSink& s) { printCounted(s, counted, 0); }), "");
}

TEST(FormatText, StoreHexByteFillsLeftToRight) {
    uint8_t field[6] = {'.', '.', '.', '.', '.', '.'};
    uint8_t* next = storeHexByte(0x12, field);
    next = storeHexByte(0xAF, next);
    EXPECT_EQ(next, field + 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 6), "12AF..");
}

TEST(FormatText, LineBufferLongerThanItsRoomLosesNothing) {
    // Fields that would not fit go out ahead of themselves, and a run longer
    // than the whole buffer is handed on as it is, after what was held.
    struct Case {
        const char* name;
        size_t before;  // characters put one at a time first
        size_t run;     // then one run of this many
    };
    const Case cases[] = {
        {"fits", 10, 20},
        {"field crosses the end", LineBuffer::kCapacity - 1, 0},
        {"run crosses the end", LineBuffer::kCapacity - 5, 10},
        {"run longer than the buffer", 3, LineBuffer::kCapacity + 7},
    };
    for (const Case& c : cases) {
        std::string expected;
        const std::string result = printed([&](CharSink& s) {
            LineBuffer line(s);
            for (size_t i = 0; i < c.before; ++i) line.put(static_cast<uint8_t>('a' + i % 26));
            std::string run(c.run, '\0');
            for (size_t i = 0; i < c.run; ++i) run[i] = static_cast<char>('A' + i % 26);
            line.put(reinterpret_cast<const uint8_t*>(run.data()), run.size());
            line.decimalByte(255);
            line.put(" end");
        });
        for (size_t i = 0; i < c.before; ++i) expected += static_cast<char>('a' + i % 26);
        for (size_t i = 0; i < c.run; ++i) expected += static_cast<char>('A' + i % 26);
        expected += "255 end";
        EXPECT_EQ(result, expected) << c.name;
    }
}

}  // namespace
}  // namespace molt
