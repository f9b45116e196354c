// PC attribute colours to curses colours. The PC counts its colours
// blue-green-red (1 blue, 4 red), curses red-green-blue (1 red, 4 blue), so
// the two swap places; green, cyan/yellow and the rest line up by value.
#include "terminal/platform/linux_text_style.h"

namespace molt {
namespace {

constexpr uint8_t kBright = 0x08;
// curses numbering: 0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white
constexpr int16_t kCursesColourOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

ColourDepth colourDepthFor(int colours) {
    if (colours >= 16) return ColourDepth::Sixteen;
    if (colours >= 8) return ColourDepth::Eight;
    return ColourDepth::None;
}

TextStyle textStyleFor(uint8_t attribute, ColourDepth depth) {
    const bool bright = (attribute & kBright) != 0;
    TextStyle style;
    if (depth == ColourDepth::None) {
        style.bold = bright;
        return style;
    }
    style.foreground = kCursesColourOfPc[attribute & 0x07];
    style.background = kCursesColourOfPc[(attribute >> 4) & 0x07];
    if (depth == ColourDepth::Sixteen)
        style.foreground = static_cast<int16_t>(style.foreground + (bright ? 8 : 0));
    else
        style.bold = bright;
    return style;
}

}  // namespace molt
