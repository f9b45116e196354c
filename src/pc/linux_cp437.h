// The IBM PC character set as a Linux terminal can show it: the Unicode
// glyph of every code page 437 byte for UTF-8 terminals, a plain ASCII
// stand-in for the others, and the way back for characters typed in UTF-8.
// Every result is printable, so no screen cell can ever reach the terminal as
// a control byte.
#pragma once
#include <cstdint>

namespace molt {

// The glyph of a cell byte; 0x00 shows as a blank, like 0x20.
char32_t cp437Glyph(uint8_t cell);

// An ASCII character (0x20 to 0x7E) that stands for the cell byte where the
// terminal cannot show the real glyph.
char cp437Ascii(uint8_t cell);

// The upper-half byte (0x80 to 0xFF) whose glyph is the character, or -1
// where the character set has none. Bytes below 0x80 are keys of their own
// (control codes, ASCII) and are never produced from a glyph.
int cp437UpperByte(char32_t character);

}  // namespace molt
