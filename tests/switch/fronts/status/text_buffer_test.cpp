// JSON strings from the switch's text and from the radio's bytes: nothing
// in them can end the string, start markup or reach a page as a control
// byte, and the radio's bytes come out as their glyphs in valid UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "switch/fronts/status/text_buffer.h"

namespace {

std::string json(const std::string& text) {
    char bytes[256];
    kvx::status::TextBuffer b(bytes, sizeof bytes);
    b.jsonString(text.c_str());
    return std::string(b.data(), b.size());
}

std::string cells(const std::string& text) {
    static const kvx::status::GlyphTable glyphs;
    char bytes[2048];
    kvx::status::TextBuffer b(bytes, sizeof bytes);
    b.jsonCells(reinterpret_cast<const uint8_t*>(text.data()), text.size(), glyphs);
    return std::string(b.data(), b.size());
}

TEST(TextBuffer, SwitchTextIsEscapedForJsonAndMarkup) {
    EXPECT_EQ(json("plain"), "\"plain\"");
    EXPECT_EQ(json("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(json("<script>&"), "\"\\u003cscript\\u003e\\u0026\"");
    EXPECT_EQ(json("\x1b[2J\n"), "\"\\u001b[2J\\u000a\"");
    EXPECT_EQ(json("caf\xc3\xa9"), "\"caf??\"");
}

TEST(TextBuffer, RadioBytesBecomeTheirGlyphs) {
    struct Case {
        std::string bytes;
        std::string shown;
    };
    const Case cases[] = {
        {"W1ABC", "\"W1ABC\""},
        {"<b>", "\"\\u003cb\\u003e\""},
        {"\x1b", "\"\xe2\x86\x90\""},          // ESC: the left arrow
        {std::string(1, '\0'), "\" \""},       // NUL: a blank
        {"\x01", "\"\xe2\x98\xba\""},          // the smiling face
        {"\xff\xfe", "\"\xc2\xa0\xe2\x96\xa0\""},  // no-break space, black square: never invalid UTF-8
        {"\xc3\xa9", "\"\xe2\x94\x9c\xe2\x8c\x90\""},  // UTF-8 from the radio is two cells of its own
        {"\"\\", "\"\\\"\\\\\""},
    };
    for (const Case& c : cases) EXPECT_EQ(cells(c.bytes), c.shown) << c.bytes;
    // Every byte value is one printable glyph: no control byte gets out.
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    const std::string out = cells(all);
    for (const char ch : out) {
        const auto u = static_cast<unsigned char>(ch);
        EXPECT_FALSE(u < 0x20 || u == 0x7F || ch == '<' || ch == '>' || ch == '&') << static_cast<int>(u);
    }
}

TEST(TextBuffer, WhatDoesNotFitIsToldNotWrittenPastTheEnd) {
    char bytes[8];
    kvx::status::TextBuffer b(bytes, sizeof bytes);
    b.add("%s", "1234567");
    EXPECT_FALSE(b.overflowed());
    b.raw("abc");
    EXPECT_TRUE(b.overflowed());
    EXPECT_EQ(b.size(), sizeof bytes);
    b.clear();
    b.add("%d", 123456789);
    EXPECT_TRUE(b.overflowed());
    EXPECT_LE(b.size(), sizeof bytes);
}

}  // namespace
