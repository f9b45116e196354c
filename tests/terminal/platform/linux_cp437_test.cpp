// The code page 437 glyph tables: key glyphs, the ASCII stand-ins, and that
// nothing shown for a cell can be a control character.
#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <string>
#include <locale.h>

#include "common/platform/linux_cp437.h"

namespace molt {
namespace {

struct GlyphCase {
    const char* name;
    uint8_t cell;
    char32_t glyph;
    char ascii;
};

TEST(Cp437, GlyphsAndAsciiStandIns) {
    const GlyphCase cases[] = {
        {"nul shows blank", 0x00, U' ', ' '},
        {"smiley", 0x01, U'\u263A', 'o'},
        {"escape byte is an arrow", 0x1B, U'\u2190', '<'},
        {"blank", 0x20, U' ', ' '},
        {"letter", 0x41, U'A', 'A'},
        {"house", 0x7F, U'\u2302', '^'},
        {"e acute", 0x82, U'\u00E9', 'e'},
        {"light shade", 0xB0, U'\u2591', '#'},
        {"single vertical", 0xB3, U'\u2502', '|'},
        {"single horizontal", 0xC4, U'\u2500', '-'},
        {"double rule", 0xCD, U'\u2550', '='},
        {"double corner", 0xC9, U'\u2554', '+'},
        {"alpha", 0xE0, U'\u03B1', 'a'},
        {"no-break space", 0xFF, U'\u00A0', ' '},
    };
    for (const GlyphCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cp437Glyph(c.cell), c.glyph);
        EXPECT_EQ(cp437Ascii(c.cell), c.ascii);
    }
}

TEST(Cp437, NothingShownIsAControlCharacterAndEveryGlyphIsOneColumn) {
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    const locale_t previous = utf8 ? uselocale(utf8) : nullptr;
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const uint8_t cell = static_cast<uint8_t>(b);
        const char32_t g = cp437Glyph(cell);
        EXPECT_TRUE(g >= 0x20 && g != 0x7F && !(g >= 0x80 && g < 0xA0));
        EXPECT_TRUE(cp437Ascii(cell) >= 0x20 && cp437Ascii(cell) < 0x7F);
        if (utf8) {
            EXPECT_EQ(wcwidth(static_cast<wchar_t>(g)), 1);
        }
    }
    if (utf8) {
        uselocale(previous);
        freelocale(utf8);
    }
}

// The bytes a tool writes to show a cell: UTF-8 of the glyph under a UTF-8
// locale, the stand-in without one; in either, no byte a terminal obeys.
TEST(Cp437, TextForATerminalHoldsNoControl) {
    struct Case {
        const char* name;
        uint8_t cell;
        std::string utf8, ascii;
    };
    const Case cases[] = {
        {"ESC", 0x1B, "\xE2\x86\x90", "<"},
        {"BEL", 0x07, "\xE2\x80\xA2", "."},
        {"8-bit CSI", 0x9B, "\xC2\xA2", "c"},
        {"8-bit OSC", 0x9D, "\xC2\xA5", "Y"},
        {"nul", 0x00, " ", " "},
        {"letter", 0x41, "A", "A"},
    };
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (utf8 == nullptr) GTEST_SKIP() << "no C.UTF-8 locale here";
    const locale_t previous = uselocale(utf8);
    const Cp437Text unicode(true), ascii(false);
    uselocale(previous);
    freelocale(utf8);
    uint8_t bytes[Cp437Text::kMostBytes];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::string(bytes, bytes + unicode.put(c.cell, bytes)), c.utf8);
        EXPECT_EQ(std::string(bytes, bytes + ascii.put(c.cell, bytes)), c.ascii);
    }
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const size_t n = unicode.put(static_cast<uint8_t>(b), bytes);
        ASSERT_GE(n, 1u);
        EXPECT_TRUE(bytes[0] >= 0x20 && bytes[0] != 0x7F);
        // Two bytes C2 80 to C2 9F would be the C1 controls.
        EXPECT_FALSE(n == 2 && bytes[0] == 0xC2 && bytes[1] < 0xA0);
        EXPECT_EQ(ascii.put(static_cast<uint8_t>(b), bytes), 1u);
        EXPECT_TRUE(bytes[0] >= 0x20 && bytes[0] < 0x7F);
    }
}

TEST(Cp437, TypedCharactersFindTheirUpperHalfByte) {
    for (int b = 0x80; b <= 0xFF; ++b) EXPECT_EQ(cp437UpperByte(cp437Glyph(static_cast<uint8_t>(b))), b);
    EXPECT_EQ(cp437UpperByte(U'A'), -1);       // ASCII is typed as itself
    EXPECT_EQ(cp437UpperByte(U'\u263A'), -1);  // a low-range glyph would be a control code
    EXPECT_EQ(cp437UpperByte(U'\u20AC'), -1);  // the euro sign is not in the set
}

}  // namespace
}  // namespace molt
