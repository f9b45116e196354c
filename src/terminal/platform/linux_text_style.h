// How a PC text attribute looks on a terminal: the curses colour numbers of
// its foreground and background, and whether bold stands in for a bright
// foreground. Kept apart from the curses calls so it can be checked without a
// terminal.
#pragma once
#include <cstdint>

namespace molt {

enum class ColourDepth : uint8_t {
    None,     // monochrome: bold for bright, nothing else
    Eight,    // the eight basic colours; bold for bright
    Sixteen,  // sixteen or more: the bright colours 8 to 15
};

ColourDepth colourDepthFor(int colours);

struct TextStyle {
    int16_t foreground = -1;  // curses colour number; -1 on a monochrome terminal
    int16_t background = -1;
    bool bold = false;
};

// Low nibble foreground (bit 3 bright), bits 4-6 background; bit 7 (blink)
// is not shown.
TextStyle textStyleFor(uint8_t attribute, ColourDepth depth);

}  // namespace molt
