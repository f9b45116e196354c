#include "terminal/screen/session_output.h"

#include <cstring>

namespace molt {

namespace {
constexpr uint8_t kCtrlZ = 0x1A;
constexpr uint8_t kCR = 0x0D;
constexpr char kReportLead[] = "*** ";
// How many of the first `count` bytes come before a CR or a Ctrl-Z.
size_t plainRun(const uint8_t* text, size_t count) {
    const void* cr = std::memchr(text, kCR, count);
    if (cr != nullptr) count = static_cast<size_t>(static_cast<const uint8_t*>(cr) - text);
    const void* ctrlZ = std::memchr(text, kCtrlZ, count);
    if (ctrlZ != nullptr) count = static_cast<size_t>(static_cast<const uint8_t*>(ctrlZ) - text);
    return count;
}

}  // namespace

void SessionOutput::putChar(uint8_t c) {
    put(c);
    keep();
}

void SessionOutput::emitChars(const uint8_t* text, size_t count) {
    putRun(text, count);
    keep();
}

void SessionOutput::endLine() {
    end();
    keep();
}

void SessionOutput::beginLine() {
    const uint8_t column = scrollback_.outputColumn;
    if (column != 0 && column != kLineCells) endLine();
}

void SessionOutput::receivedChars(const uint8_t* text, size_t count) {
    putRun(text, count);
    // The switch's own reports come in among the far station's text, and
    // the far station's bytes follow them: a line that the switch began as a
    // report is the switch's word, as kept as the terminal's own.
    if (scrollback_.outputColumn >= sizeof kReportLead - 1 &&
        std::memcmp(scrollback_.outputLine(), kReportLead, sizeof kReportLead - 1) == 0 &&
        (reportLine_ || scrollback_.keptColumn == 0)) {
        reportLine_ = true;
        keep();
    }
}

void SessionOutput::receivedLineEnd() {
    end();
    // What a CR ended is the row above the cursor: a backspace never goes
    // back into it.
    keep();
}

bool SessionOutput::receivedBackspace() {
    if (scrollback_.outputColumn <= scrollback_.keptColumn || scrollback_.outputColumn == kLineCells) return false;
    --scrollback_.outputColumn;
    return true;
}

void SessionOutput::put(uint8_t c) {
    if (c == kCtrlZ) c = ' ';
    if (scrollback_.outputColumn == kLineCells) commitLine();
    scrollback_.outputLine()[scrollback_.outputColumn] = c;
    if (scrollback_.viewTop == kLiveViewTop) screen_.drawLiveChar(c);
    ++scrollback_.outputColumn;
}

void SessionOutput::emitChar(uint8_t c) {
    if (c == kCR)
        endLine();
    else
        putChar(c);
}

void SessionOutput::putRun(const uint8_t* text, size_t count) {
    // What emitChar does, a piece at a time: each piece of plain characters
    // stops at the end of the line or before a CR or a Ctrl-Z, which go
    // one at a time.
    size_t i = 0;
    while (i < count) {
        const uint8_t column = scrollback_.outputColumn;
        if (text[i] == kCR || text[i] == kCtrlZ || column == kLineCells) {
            if (text[i] == kCR)
                end();
            else
                put(text[i]);
            ++i;
            continue;
        }
        const size_t room = static_cast<size_t>(kLineCells - column);
        const size_t n = plainRun(text + i, count - i < room ? count - i : room);
        uint8_t* cells = scrollback_.outputLine() + column;
        std::memcpy(cells, text + i, n);
        if (scrollback_.viewTop == kLiveViewTop) screen_.drawLiveRun(column, cells, static_cast<uint8_t>(n));
        scrollback_.outputColumn = static_cast<uint8_t>(column + n);
        i += n;
    }
}

void SessionOutput::end() {
    const uint8_t column = scrollback_.outputColumn;
    if (column == 0 || column == kLineCells) {
        commitLine();
        return;
    }
    // The rest of the line in blanks, drawn as putChar would draw them.
    uint8_t* cells = scrollback_.outputLine() + column;
    const uint8_t count = static_cast<uint8_t>(kLineCells - column);
    std::memset(cells, ' ', count);
    if (scrollback_.viewTop == kLiveViewTop) screen_.drawLiveRun(column, cells, count);
    scrollback_.outputColumn = kLineCells;
}

void SessionOutput::commitLine() {
    if (screen_.image().loggingOn()) log_.logOutputLine(scrollback_.outputLine());
    ++commits_;
    scrollback_.advance();
    scrollback_.outputColumn = 0;
    scrollback_.keptColumn = 0;
    reportLine_ = false;
    if (scrollback_.viewTop == kLiveViewTop) screen_.scrollSessionWindow();
}

void SessionOutput::pageBack() {
    if (scrollback_.viewTop < kPageLines) return;
    scrollback_.viewTop = static_cast<uint8_t>(scrollback_.viewTop - kPageLines);
    screen_.drawSessionWindow(attr::Yellow);
}

void SessionOutput::pageForward() {
    if (scrollback_.viewTop == kLiveViewTop) return;
    scrollback_.viewTop = static_cast<uint8_t>(scrollback_.viewTop + kPageLines);
    if (scrollback_.viewTop == kLiveViewTop)
        screen_.drawLiveWindow();
    else
        screen_.drawSessionWindow(attr::Yellow);
}

void SessionOutput::goLive() {
    if (scrollback_.viewTop == kLiveViewTop) return;
    scrollback_.viewTop = kLiveViewTop;
    screen_.drawLiveWindow();
}

}  // namespace molt
