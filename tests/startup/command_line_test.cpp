#include "startup/command_line.h"

#include <gtest/gtest.h>

#include <string>

namespace molt {
namespace {

std::string fieldText(const char* argument) {
    const ParameterField f = makeParameterField(argument);
    return std::string(reinterpret_cast<const char*>(f.cells), kParameterFieldLength);
}

uint16_t parse(const char* text) {
    std::string t(text);
    t += '\r';
    return parseNumber(reinterpret_cast<const uint8_t*>(t.c_str()));
}

TEST(ParseNumber, FollowsTheParserRules) {
    struct Case {
        const char* text;
        uint16_t expected;
    };
    const Case cases[] = {
        {"", 0},          {"$", 0},          {"5", 5},           {"64", 64},
        {"$40", 0x40},    {"$ff", 0xFF},     {"$FF", 0xFF},      {"$12345", 0x2345},
        {"5X", 50},       {"$1G", 16},       {"65535", 65535},   {"65536", 0},
        {"65537", 1},     {"70000", 4464},   {"257", 257},       {"12345", 12345},
        {"$abcd", 0xABCD}, {"1 2", 1},       {"$1$", 0x10},      {"0", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ParseNumber, EndsAtAnyControlByteButNotAtHighBytes) {
    const uint8_t nul[] = {'1', '2', 0x00, '3'};
    EXPECT_EQ(parseNumber(nul), 12);
    const uint8_t high[] = {'1', 0x80, '2', ' '};
    EXPECT_EQ(parseNumber(high), 10);  // 0x80 is not a digit: ends early after the multiply
}

TEST(ParameterField, BuildsTheNamePartAsDosParsesIt) {
    struct Case {
        const char* argument;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, "        "},   {"", "        "},         {"5", "5       "},
        {"$1f", "$1F     "},     {"mono", "MONO    "},     {"5.txt", "5       "},
        {"123456789", "12345678"}, {"a/b", "A       "},    {"..\\x", "        "},
        {"12:3", "12      "},    {"x,y", "X       "},      {"ab\"c", "AB      "},
    };
    for (const Case& c : cases) EXPECT_EQ(fieldText(c.argument), c.expected) << (c.argument ? c.argument : "(none)");
}

TEST(LogFileName, TakesThreeCharactersWithoutFillingBlanks) {
    struct Case {
        const char* argument;
        const char* expected;
    };
    const Case cases[] = {
        {"5", "MOLTLOG.5"}, {"$1F", "MOLTLOG.$1F"}, {"$0a", "MOLTLOG.$0A"},
        {"257", "MOLTLOG.257"}, {"12345", "MOLTLOG.123"}, {"64", "MOLTLOG.64"},
    };
    for (const Case& c : cases) {
        char name[kLogFileNameLength];
        makeLogFileName(makeParameterField(c.argument), name);
        EXPECT_STREQ(name, c.expected) << c.argument;
    }
}

}  // namespace
}  // namespace molt
