// The text screen model: the BIOS video operations applied to cells.
#include "pc/linux_cell_screen.h"

namespace molt {
namespace {

constexpr uint8_t kBell = 0x07;

}  // namespace

CellScreen::CellScreen() { markAllChanged(); }

void CellScreen::setCursor(uint8_t row, uint8_t column) {
    if (row == cursorRow_ && column == cursorColumn_) return;
    cursorRow_ = row;
    cursorColumn_ = column;
    cursorMoved_ = true;
}

// Every cell write passes through here, so a row is marked only when a cell really differs. Only
// the upper bounds are tested, as the callers never pass a negative position.
void CellScreen::put(int row, int column, ScreenCell value) {
    if (row >= kScreenRows || column >= kScreenColumns) return;
    ScreenCell& c = cells_[row][column];
    if (c.character == value.character && c.attribute == value.attribute) return;
    c = value;
    rowChanged_[row] = true;
}

void CellScreen::writeCell(uint8_t character, uint8_t attribute) {
    put(cursorRow_, cursorColumn_, {character, attribute});
}

void CellScreen::scrollUp(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint8_t count,
                          uint8_t fill) {
    if (bottom >= kScreenRows) bottom = kScreenRows - 1;
    if (right >= kScreenColumns) right = kScreenColumns - 1;
    // Runs downwards because each row is copied from one below it, which must not have been
    // overwritten yet. A count of 0, or one no smaller than the window's height, blanks the whole
    // window.
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) {
            const int from = r + count;
            put(r, c, (count != 0 && from <= bottom) ? cells_[from][c] : ScreenCell{' ', fill});
        }
}

bool CellScreen::teletype(uint8_t character) {
    if (character == kBell) return true;
    // setCursor takes any position, so the cell must be known to exist before its attribute is
    // read.
    if (cursorRow_ < kScreenRows && cursorColumn_ < kScreenColumns)
        put(cursorRow_, cursorColumn_, {character, cells_[cursorRow_][cursorColumn_].attribute});
    int row = cursorRow_;
    int column = cursorColumn_ + 1;
    // After column 79 the cursor goes to column 0 of the next row; on the last row it stays on
    // that row and nothing scrolls.
    if (column >= kScreenColumns) {
        column = 0;
        if (row < kScreenRows - 1) ++row;
    }
    setCursor(static_cast<uint8_t>(row), static_cast<uint8_t>(column));
    return false;
}

bool CellScreen::changed() const {
    if (cursorMoved_) return true;
    for (bool row : rowChanged_)
        if (row) return true;
    return false;
}

void CellScreen::markAllChanged() {
    for (bool& row : rowChanged_) row = true;
    cursorMoved_ = true;
}

// Call only once the changes have been drawn, as the record of them is lost here.
void CellScreen::clearChanges() {
    for (bool& row : rowChanged_) row = false;
    cursorMoved_ = false;
}

}  // namespace molt
