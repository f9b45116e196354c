#include "terminal/screen/screen.h"

#include "terminal/screen/date_time.h"
#include "terminal/screen/help_overlay.h"

namespace molt {

namespace {
constexpr int kBottomRowsDrawn = 239;  // row 24 column 79 is never drawn
constexpr int kDateTimeDrawn = 20;     // runs on into the first two cells of row 1
}  // namespace

void Screen::drawCells(int& row, int& column, int count, const uint8_t* cells, uint8_t attribute) {
    // Each row's part of the block in one call: the header is drawn at every
    // pass of the loop.
    while (count > 0) {
        if (column >= kScreenColumns) {
            column = 0;
            ++row;
        }
        const int run = count < kScreenColumns - column ? count : kScreenColumns - column;
        video_.writeCells(static_cast<uint8_t>(row), static_cast<uint8_t>(column), cells, static_cast<uint8_t>(run),
                          attribute);
        cells += run;
        count -= run;
        column += run;
    }
    if (column == kScreenColumns) {
        column = 0;
        ++row;
    }
}

void Screen::drawBlock(int row, int column, int count, const uint8_t* cells, uint8_t attribute) {
    if (flags_.screenSuppressed) return;
    if (flags_.monoMode) attribute = attr::LightGrey;
    drawCells(row, column, count, cells, attribute);
    placeInputCursor();
}

void Screen::drawHeaderRows() {
    refreshDateTime(dos_, image_.header + cell::kDateTime);
    drawBlock(0, 0, cell::kHeaderCells, image_.header, attr::Red);
}

void Screen::drawDateTime() {
    refreshDateTime(dos_, image_.header + cell::kDateTime);
    drawBlock(0, cell::kDateTime, kDateTimeDrawn, image_.header + cell::kDateTime, attr::Red);
}

void Screen::drawBottomRows() { drawBlock(22, 0, kBottomRowsDrawn, image_.bottom, attr::Red); }

void Screen::drawTimerField() {
    drawBlock(kStatusRow, cell::kTimerField - cell::kStatusLine, cell::kTimerFieldLength,
              image_.bottom + cell::kTimerField, attr::Yellow);
}

void Screen::drawSessionWindow(uint8_t attribute) {
    // One block of 1600 cells, taken line by line from the scrollback.
    if (sessionWindowHidden()) return;
    if (flags_.monoMode) attribute = attr::LightGrey;
    int row = kSessionTopRow;
    int column = 0;
    for (int i = 0; i < kSessionRows; ++i) drawCells(row, column, kLineCells, shown_->line(shown_->viewTop + i), attribute);
    placeInputCursor();
}

void Screen::drawLiveWindow() { drawSessionWindow(attr::Cyan); }

void Screen::drawLiveChar(uint8_t c) {
    if (sessionWindowHidden()) return;
    video_.setCursor(kSessionBottomRow, shown_->outputColumn);
    video_.writeCell(c, flags_.liveAttribute);
    placeInputCursor();
}

void Screen::drawLiveRun(uint8_t column, const uint8_t* cells, uint8_t count) {
    if (sessionWindowHidden() || count == 0) return;
    video_.writeCells(kSessionBottomRow, column, cells, count, flags_.liveAttribute);
    placeInputCursor();
}

void Screen::placeInputCursor() {
    if (flags_.screenSuppressed) return;
    video_.setCursor(kInputRow, flags_.inputCursor);
}

void Screen::drawTitle() {
    constexpr char kName[] = "moltterm ";
    uint8_t text[sizeof kName + 4 + cell::kCallsignLength];
    uint8_t length = 0;
    for (const char* c = kName; *c != '\0'; ++c) text[length++] = static_cast<uint8_t>(*c);
    if (flags_.hostPort >= 100) text[length++] = static_cast<uint8_t>('0' + flags_.hostPort / 100);
    if (flags_.hostPort >= 10) text[length++] = static_cast<uint8_t>('0' + flags_.hostPort / 10 % 10);
    text[length++] = static_cast<uint8_t>('0' + flags_.hostPort % 10);
    // The field is blank-padded, and blank while no link exists.
    const uint8_t* callsign = image_.header + cell::kCallsign;
    int end = cell::kCallsignLength;
    while (end > 0 && (callsign[end - 1] == ' ' || callsign[end - 1] == 0)) --end;
    if (end > 0) {
        text[length++] = ' ';
        for (int i = 0; i < end; ++i) text[length++] = callsign[i];
    }
    video_.setTitle(text, length);
}

void Screen::showHelp() {
    if (flags_.screenSuppressed) return;
    flags_.helpShown = true;
    const uint8_t attribute = flags_.monoMode ? attr::HelpMono : attr::Help;
    for (int i = 0; i < kSessionRows; ++i) {
        uint8_t cells[kLineCells];
        helpRow(i, cells);
        video_.writeCells(static_cast<uint8_t>(kSessionTopRow + i), 0, cells, kLineCells, attribute);
    }
    placeInputCursor();
}

void Screen::hideHelp() {
    if (!flags_.helpShown) return;
    flags_.helpShown = false;
    redrawSessionWindow();
}

void Screen::redrawSessionWindow() {
    if (shown_->viewTop == kLiveViewTop)
        drawLiveWindow();
    else
        drawSessionWindow(attr::Yellow);
}

void Screen::writeOnOffCells(uint8_t value, OnOffPair pair) {
    uint8_t* cells = image_.bottom + (pair == OnOffPair::Monitor ? cell::kMonitorState : cell::kCommandState);
    if (value & 1) {
        cells[0] = 'N';
        cells[1] = ' ';
    } else {
        cells[0] = 'F';
        cells[1] = 'F';
    }
    drawBottomRows();
}

void Screen::scrollSessionWindow() {
    if (sessionWindowHidden()) return;
    video_.scrollUp(kSessionTopRow, 0, kSessionBottomRow, kScreenColumns - 1, 1, attr::Green);
}

void Screen::beginSetUp() {
    flags_.liveAttribute = flags_.monoMode ? attr::White : attr::Yellow;
    refreshDateTime(dos_, image_.header + cell::kDateTime);
}

void Screen::finishSetUp() {
    drawHeaderRows();
    drawTitle();
    drawBottomRows();
    video_.scrollUp(kSessionTopRow, 0, kSessionBottomRow, kScreenColumns - 1, 0, attr::Green);
}

}  // namespace molt
