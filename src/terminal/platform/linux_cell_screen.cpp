// The text screen model: the BIOS video operations applied to cells.
#include "terminal/platform/linux_cell_screen.h"

namespace molt {
namespace {

constexpr uint8_t kBell = 0x07;

}  // namespace

CellScreen::CellScreen() {
    for (int r = 0; r < kVideoRows; ++r) rowAt_[r] = static_cast<uint8_t>(r);
    markAllChanged();
}

void CellScreen::scrollUp(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint8_t count,
                          uint8_t fill) {
    if (bottom >= kVideoRows) bottom = kVideoRows - 1;
    if (right >= kScreenColumns) right = kScreenColumns - 1;
    if (top > bottom || left > right) return;
    if (left == 0 && right == kScreenColumns - 1) {
        scrollRows(top, bottom, count, fill);
        return;
    }
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) {
            const int from = r + count;
            put(r, c, (count != 0 && from <= bottom) ? cells_[rowAt_[from]][c] : ScreenCell{' ', fill});
        }
}

// Whole rows, as the session window scrolls at every line of text: the rows
// that leave at the top come back blank at the bottom, and only indices move.
void CellScreen::scrollRows(int top, int bottom, int count, uint8_t fill) {
    const int height = bottom - top + 1;
    if (count == 0 || count > height) count = height;
    uint8_t opened[kVideoRows];
    for (int i = 0; i < count; ++i) opened[i] = rowAt_[top + i];
    for (int r = top; r + count <= bottom; ++r) rowAt_[r] = rowAt_[r + count];
    for (int i = 0; i < count; ++i) {
        const int r = bottom - count + 1 + i;
        rowAt_[r] = opened[i];
        for (ScreenCell& c : cells_[opened[i]]) c = ScreenCell{' ', fill};
    }
    // Rows keep their marks as they move; only the opened rows are new. A
    // band other than the pending one, or a scroll of the whole band, is
    // drawn again in full.
    const bool sameBand = scroll_.count == 0 || (scroll_.top == top && scroll_.bottom == bottom);
    if (scrollSpoiled_ || !sameBand || count == height || scroll_.count + count >= height) {
        if (scroll_.count != 0) markRowsChanged(scroll_.top, scroll_.bottom);
        markRowsChanged(top, bottom);
        scroll_ = Scroll{};
        scrollSpoiled_ = true;
        return;
    }
    for (int r = top; r + count <= bottom; ++r) rowChanged_[r] = rowChanged_[r + count];
    for (int r = bottom - count + 1; r <= bottom; ++r) markChanged(r);
    scroll_ = Scroll{top, bottom, scroll_.count + count};
}

bool CellScreen::teletype(uint8_t character) {
    if (character == kBell) return true;
    if (cursorRow_ < kScreenRows && cursorColumn_ < kScreenColumns)
        put(cursorRow_, cursorColumn_, {character, cell(cursorRow_, cursorColumn_).attribute});
    int row = cursorRow_;
    int column = cursorColumn_ + 1;
    if (column >= kScreenColumns) {
        column = 0;
        if (row < kScreenRows - 1) ++row;
    }
    setCursor(static_cast<uint8_t>(row), static_cast<uint8_t>(column));
    return false;
}

bool CellScreen::changed() const { return anyRowChanged_ || cursorMoved(); }

void CellScreen::markAllChanged() {
    for (bool& row : rowChanged_) row = true;
    anyRowChanged_ = true;
    cursorMoved_ = true;
    scroll_ = Scroll{};
    scrollSpoiled_ = true;
}

void CellScreen::markRowsChanged(int top, int bottom) {
    for (int r = top; r <= bottom && r < kVideoRows; ++r) markChanged(r);
}

void CellScreen::clearChanges() {
    for (bool& row : rowChanged_) row = false;
    anyRowChanged_ = false;
    cursorMoved_ = false;
    shownCursorRow_ = cursorRow_;
    shownCursorColumn_ = cursorColumn_;
    scroll_ = Scroll{};
    scrollSpoiled_ = false;
}

}  // namespace molt
