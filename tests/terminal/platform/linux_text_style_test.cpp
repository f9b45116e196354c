// PC attributes as curses colours: the blue/red swap, bright foregrounds,
// the background nibble without blink, and monochrome terminals.
#include <curses.h>
#include <gtest/gtest.h>

#include "terminal/platform/linux_text_style.h"

namespace molt {
namespace {

struct StyleCase {
    const char* name;
    uint8_t attribute;
    ColourDepth depth;
    int16_t foreground, background;
    bool bold;
};

TEST(TextStyle, PcAttributesAsCursesColours) {
    const ColourDepth n = ColourDepth::None, e = ColourDepth::Eight, s = ColourDepth::Sixteen;
    const StyleCase cases[] = {
        {"pc blue is curses blue", 0x01, s, COLOR_BLUE, COLOR_BLACK, false},
        {"pc red is curses red", 0x04, s, COLOR_RED, COLOR_BLACK, false},
        {"green", 0x02, s, COLOR_GREEN, COLOR_BLACK, false},
        {"cyan", 0x03, s, COLOR_CYAN, COLOR_BLACK, false},
        {"brown", 0x06, s, COLOR_YELLOW, COLOR_BLACK, false},
        {"grey", 0x07, e, COLOR_WHITE, COLOR_BLACK, false},
        {"yellow with sixteen colours", 0x0E, s, COLOR_YELLOW + 8, COLOR_BLACK, false},
        {"yellow with eight colours is bold", 0x0E, e, COLOR_YELLOW, COLOR_BLACK, true},
        {"bright white", 0x0F, s, COLOR_WHITE + 8, COLOR_BLACK, false},
        {"white on blue", 0x1F, s, COLOR_WHITE + 8, COLOR_BLUE, false},
        {"red background", 0x47, e, COLOR_WHITE, COLOR_RED, false},
        {"blink bit ignored", 0xC4, s, COLOR_RED, COLOR_RED, false},
        {"monochrome bright is bold", 0x0F, n, -1, -1, true},
        {"monochrome normal", 0x07, n, -1, -1, false},
    };
    for (const StyleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TextStyle style = textStyleFor(c.attribute, c.depth);
        EXPECT_EQ(style.foreground, c.foreground);
        EXPECT_EQ(style.background, c.background);
        EXPECT_EQ(style.bold, c.bold);
    }
}

TEST(TextStyle, DepthFromTheTerminalsColourCount) {
    EXPECT_EQ(colourDepthFor(0), ColourDepth::None);
    EXPECT_EQ(colourDepthFor(8), ColourDepth::Eight);
    EXPECT_EQ(colourDepthFor(15), ColourDepth::Eight);
    EXPECT_EQ(colourDepthFor(16), ColourDepth::Sixteen);
    EXPECT_EQ(colourDepthFor(256), ColourDepth::Sixteen);
}

}  // namespace
}  // namespace molt
