// The IBM PC character set as a Linux terminal can show it: the Unicode
// glyph of every code page 437 byte for UTF-8 terminals, a plain ASCII
// stand-in for the others, and the way back for characters typed in UTF-8.
// Every result is printable, so no screen cell can ever reach the terminal as
// a control byte.
#pragma once
#include <cstddef>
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

// What a terminal is given to show the cell: its glyph where `unicode` (a
// UTF-8 locale) and the locale's character tables make it one column wide,
// else the ASCII stand-in.
char32_t cp437Shown(uint8_t cell, bool unicode);

// Whether the C library's character type locale (LC_CTYPE, as set from the
// environment) speaks UTF-8.
bool localeIsUtf8();

// The bytes that show each cell in a stream of text for a terminal: the
// UTF-8 of cp437Shown. Made once at start-up; never a control byte.
class Cp437Text {
public:
    static constexpr size_t kMostBytes = 3;  // every glyph lies below U+10000

    explicit Cp437Text(bool unicode);
    // Stores the cell's bytes at `out` (room for kMostBytes) and returns how many.
    size_t put(uint8_t cell, uint8_t* out) const {
        const Entry& e = entries_[cell];
        for (size_t i = 0; i < kMostBytes; ++i) out[i] = e.bytes[i];
        return e.length;
    }
    // Whether printable ASCII (0x20 to 0x7E) is shown as it is, so that a
    // run of it needs no look-up a cell.
    bool keepsAscii() const { return keepsAscii_; }

private:
    struct Entry {
        uint8_t bytes[kMostBytes];
        uint8_t length;
    };
    Entry entries_[256];
    bool keepsAscii_ = true;
};

}  // namespace molt
