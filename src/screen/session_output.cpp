#include "screen/session_output.h"

namespace molt {

namespace {
constexpr uint8_t kCtrlZ = 0x1A;
constexpr uint8_t kCR = 0x0D;
}  // namespace

void SessionOutput::putChar(uint8_t c) {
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

void SessionOutput::endLine() {
    if (scrollback_.outputColumn == 0 || scrollback_.outputColumn == kLineCells) {
        commitLine();
        return;
    }
    while (scrollback_.outputColumn < kLineCells) putChar(' ');
}

void SessionOutput::commitLine() {
    if (screen_.image().loggingOn()) log_.logOutputLine(scrollback_.outputLine());
    scrollback_.advance();
    scrollback_.outputColumn = 0;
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
