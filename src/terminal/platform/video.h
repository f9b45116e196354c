// Text-mode video: an 80x25 screen of code page 437 cells, each with a PC
// text attribute (low nibble foreground, high nibble background), and below
// it, in a tall window, the rows of the monitor pane. These are the only
// screen services the terminal uses; nothing is ever read back.
#pragma once
#include <cstdint>

namespace molt {

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;
// A window this tall shows rows below the screen (the monitor pane); the
// video holds kVideoRows rows, the most a window shows, whatever its size.
constexpr int kTallWindowRows = kScreenRows + 5;
constexpr int kVideoRows = 100;

// The rows a window of `windowRows` shows, from row 0: the screen's, as far
// as they fit, or in a tall window all its rows up to kVideoRows.
constexpr int videoRowsShown(int windowRows) {
    if (windowRows >= kTallWindowRows) return windowRows < kVideoRows ? windowRows : kVideoRows;
    return windowRows < kScreenRows ? windowRows : kScreenRows;
}

class Video {
public:
    virtual ~Video() = default;
    // Column 80 is allowed: the cursor may stand one past the end of a row.
    virtual void setCursor(uint8_t row, uint8_t column) = 0;
    // Writes one cell at the cursor; the cursor does not move.
    virtual void writeCell(uint8_t character, uint8_t attribute) = 0;
    // Writes `count` cells of one row from `column` on, all in `attribute`,
    // as setCursor and writeCell would one by one; the cursor is left on
    // the last of them. A video that can take a run at once does so.
    virtual void writeCells(uint8_t row, uint8_t column, const uint8_t* characters, uint8_t count,
                            uint8_t attribute) {
        for (uint8_t i = 0; i < count; ++i) {
            setCursor(row, static_cast<uint8_t>(column + i));
            writeCell(characters[i], attribute);
        }
    }
    // Scrolls the rectangle up by `lines`, filling the opened rows with blanks
    // in `fill`; 0 lines clears the whole rectangle.
    virtual void scrollUp(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right,
                          uint8_t lines, uint8_t fill) = 0;
    // Writes at the cursor with the attribute the cell already has and moves
    // the cursor on; BEL sounds the bell and writes nothing.
    virtual void teletype(uint8_t character) = 0;
    // Makes what was written visible; called once per pass of the main loop.
    virtual void present() {}
    // Names the window the screen is shown in, where it has a name: the
    // program's own text, never a byte from the radio unfiltered.
    virtual void setTitle(const uint8_t* /*text*/, uint8_t /*length*/) {}
    // The rows of the window the screen is shown in, as last known; 0 while
    // no window is known.
    virtual int windowRows() const { return kScreenRows; }
};

}  // namespace molt
