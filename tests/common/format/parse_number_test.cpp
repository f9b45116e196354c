#include "common/format/parse_number.h"

#include <gtest/gtest.h>

#include <string>

namespace molt {
namespace {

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

}  // namespace
}  // namespace molt
