#include "terminal/screen/session_output.h"

namespace molt {

namespace {
constexpr uint8_t kCR = 0x0D;
}  // namespace

void SessionOutput::WindowView::drawLiveChar(uint8_t c) {
    if (screen_.shows(lines_)) screen_.drawLiveChar(c);
}

void SessionOutput::WindowView::drawLiveRun(uint8_t column, const uint8_t* cells, uint8_t count) {
    if (screen_.shows(lines_)) screen_.drawLiveRun(column, cells, count);
}

void SessionOutput::WindowView::scrollOneLine() {
    if (screen_.shows(lines_)) screen_.scrollSessionWindow();
}

SessionOutput::SessionOutput(Screen& screen, Scrollback& scrollback, LogFile& log)
    : screen_(screen),
      scrollback_(scrollback),
      sharedView_(screen, scrollback),
      connectionView_(screen, connectionLines_),
      shared_(scrollback, sharedView_, screen.image(), nullptr),
      connection_(connectionLines_, connectionView_, screen.image(), &log) {}

void SessionOutput::keep() {
    shared_.keep();
    connection_.keep();
}

void SessionOutput::putChar(uint8_t c) {
    shared_.put(c);
    connection_.put(c);
    keep();
}

void SessionOutput::emitChars(const uint8_t* text, size_t count) {
    shared_.putRun(text, count);
    connection_.putRun(text, count);
    keep();
}

void SessionOutput::endLine() {
    shared_.end();
    connection_.end();
    keep();
}

void SessionOutput::commitLine() {
    shared_.commitLine();
    connection_.commitLine();
}

void SessionOutput::beginLine() {
    // Each history by its own line: a monitor line may have ended the one
    // shared with the monitor.
    for (OutputLane* lane : {&shared_, &connection_}) {
        const uint8_t column = lane->ring().outputColumn;
        if (column != 0 && column != kLineCells) {
            lane->end();
            lane->keep();
        }
    }
}

void SessionOutput::emitChar(uint8_t c) {
    if (c == kCR)
        endLine();
    else
        putChar(c);
}

void SessionOutput::receivedChars(const uint8_t* text, size_t count) {
    shared_.receivedChars(text, count);
    connection_.receivedChars(text, count);
}

void SessionOutput::receivedLineEnd() {
    // What a CR ended is the row above the cursor: a backspace never goes
    // back into it.
    endLine();
}

bool SessionOutput::receivedBackspace() {
    const bool shared = shared_.receivedBackspace();
    const bool connection = connection_.receivedBackspace();
    return screen_.shows(scrollback_) ? shared : connection;
}

void SessionOutput::monitorChars(const uint8_t* text, size_t count) {
    shared_.putRun(text, count);
    shared_.keep();
}

void SessionOutput::pageBack() {
    Scrollback& lines = screen_.shownScrollback();
    if (lines.viewTop < kPageLines) return;
    lines.viewTop = static_cast<uint8_t>(lines.viewTop - kPageLines);
    screen_.drawSessionWindow(attr::Yellow);
}

void SessionOutput::pageForward() {
    Scrollback& lines = screen_.shownScrollback();
    if (lines.viewTop == kLiveViewTop) return;
    lines.viewTop = static_cast<uint8_t>(lines.viewTop + kPageLines);
    if (lines.viewTop == kLiveViewTop)
        screen_.drawLiveWindow();
    else
        screen_.drawSessionWindow(attr::Yellow);
}

void SessionOutput::goLive() {
    Scrollback& lines = screen_.shownScrollback();
    if (lines.viewTop == kLiveViewTop) return;
    lines.viewTop = kLiveViewTop;
    screen_.drawLiveWindow();
}

}  // namespace molt
