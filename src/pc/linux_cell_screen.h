// The 80x25 text screen as the video services leave it: a character and an
// attribute in every cell and the cursor, with a note of which rows changed
// since the terminal was last brought up to date. Plain data; nothing here
// knows how a terminal is driven.
#pragma once
#include <cstdint>

#include "pc/video.h"

namespace molt {

struct ScreenCell {
    uint8_t character = ' ';
    uint8_t attribute = 0x07;
};

class CellScreen {
public:
    CellScreen();

    void setCursor(uint8_t row, uint8_t column);
    void writeCell(uint8_t character, uint8_t attribute);
    void scrollUp(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint8_t count, uint8_t fill);
    // Writes one cell at the cursor with the attribute it already has and
    // moves on, wrapping to the next row; returns true for BEL, which writes
    // nothing and means the bell.
    bool teletype(uint8_t character);

    const ScreenCell& cell(int row, int column) const { return cells_[row][column]; }
    uint8_t cursorRow() const { return cursorRow_; }
    uint8_t cursorColumn() const { return cursorColumn_; }

    bool rowChanged(int row) const { return rowChanged_[row]; }
    bool cursorMoved() const { return cursorMoved_; }
    bool changed() const;
    void markAllChanged();
    void clearChanges();

private:
    void put(int row, int column, ScreenCell value);

    ScreenCell cells_[kScreenRows][kScreenColumns];
    bool rowChanged_[kScreenRows];
    bool cursorMoved_ = true;
    uint8_t cursorRow_ = 0;
    uint8_t cursorColumn_ = 0;
};

}  // namespace molt
