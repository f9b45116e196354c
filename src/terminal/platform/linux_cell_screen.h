// The text screen as the video services leave it, 80x25 and the rows of the
// monitor pane below it (kVideoRows in all): a character and an
// attribute in every cell and the cursor, with a note of which rows changed
// since the terminal was last brought up to date (a row that a scroll moved
// counts as changed). Plain data; nothing here knows how a terminal is
// driven. The cell operations are inline: they run for every character the
// terminal shows.
#pragma once
#include <cstdint>

#include "terminal/platform/video.h"

namespace molt {

struct ScreenCell {
    uint8_t character = ' ';
    uint8_t attribute = 0x07;
};

class CellScreen {
public:
    CellScreen();

    void setCursor(uint8_t row, uint8_t column) {
        cursorRow_ = row;
        cursorColumn_ = column;
    }
    void writeCell(uint8_t character, uint8_t attribute) { put(cursorRow_, cursorColumn_, {character, attribute}); }
    // What setCursor and writeCell do for each cell of a run in one row: the
    // cursor is left on the last one.
    void writeCells(uint8_t row, uint8_t column, const uint8_t* characters, uint8_t count, uint8_t attribute) {
        if (count == 0) return;
        setCursor(row, static_cast<uint8_t>(column + count - 1));
        if (row >= kVideoRows || column >= kScreenColumns) return;
        const int end = column + count < kScreenColumns ? column + count : kScreenColumns;
        ScreenCell* cells = cells_[rowAt_[row]];
        // Compared and stored without a branch a cell, which the compiler
        // can do many cells at a time.
        unsigned differs = 0;
        for (int c = column; c < end; ++c) {
            const uint8_t character = characters[c - column];
            differs |= static_cast<unsigned>(cells[c].character != character) |
                       static_cast<unsigned>(cells[c].attribute != attribute);
            cells[c] = {character, attribute};
        }
        if (differs != 0) markChanged(row);
    }
    void scrollUp(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint8_t count, uint8_t fill);
    // Writes one cell at the cursor with the attribute it already has and
    // moves on, wrapping to the next row; returns true for BEL, which writes
    // nothing and means the bell.
    bool teletype(uint8_t character);

    const ScreenCell& cell(int row, int column) const { return cells_[rowAt_[row]][column]; }
    const ScreenCell* rowCells(int row) const { return cells_[rowAt_[row]]; }
    uint8_t cursorRow() const { return cursorRow_; }
    uint8_t cursorColumn() const { return cursorColumn_; }

    bool rowChanged(int row) const { return rowChanged_[row]; }
    // A cursor taken away and brought back (to draw the header, say) has
    // not moved.
    bool cursorMoved() const {
        return cursorMoved_ || cursorRow_ != shownCursorRow_ || cursorColumn_ != shownCursorColumn_;
    }
    // Whether anything is to be shown: a row changed or the cursor moved.
    bool changed() const;
    void markAllChanged();
    void markRowsChanged(int top, int bottom);
    void clearChanges();

    // Whole-row scrolls of one band since the last clearChanges, for a
    // display that can scroll what it shows the same way: the rows marked
    // changed are then those that differ after it. None once two bands
    // scrolled, or all the band's rows went: those rows are marked instead.
    struct Scroll {
        int top = 0;
        int bottom = 0;
        int count = 0;  // 0: none
    };
    const Scroll& pendingScroll() const { return scroll_; }

private:
    void put(int row, int column, ScreenCell value) {
        if (row >= kVideoRows || column >= kScreenColumns) return;
        ScreenCell& c = cells_[rowAt_[row]][column];
        if (c.character == value.character && c.attribute == value.attribute) return;
        c = value;
        markChanged(row);
    }
    void markChanged(int row) {
        rowChanged_[row] = true;
        anyRowChanged_ = true;
    }

    void scrollRows(int top, int bottom, int count, uint8_t fill);

    // Screen row r is held in cells_[rowAt_[r]], so that scrolling whole
    // rows moves indices, not cells.
    ScreenCell cells_[kVideoRows][kScreenColumns];
    uint8_t rowAt_[kVideoRows];
    bool rowChanged_[kVideoRows];
    bool anyRowChanged_ = true;  // one of rowChanged_ is set
    Scroll scroll_;
    bool scrollSpoiled_ = false;  // the rows of a scroll were marked, none pending
    bool cursorMoved_ = true;  // whatever its place: everything is to be shown
    uint8_t cursorRow_ = 0;
    uint8_t cursorColumn_ = 0;
    uint8_t shownCursorRow_ = 0;  // where it stood at the last clearChanges
    uint8_t shownCursorColumn_ = 0;
};

}  // namespace molt
