// Showing the cell model on the terminal, through the painter: each cell
// becomes its code page 437 glyph, or the ASCII stand-in where the terminal
// cannot show the glyph in one column, in the colours of its attribute.
#include "terminal/platform/linux_video.h"

#include <cstdio>

#include "common/platform/linux_monotonic_clock.h"

namespace molt {

LinuxVideo::LinuxVideo(LinuxTerminal& terminal, long long quiet, long long updateInterval)
    : terminal_(terminal), pacing_(quiet, updateInterval, kFrameNanoseconds) {
    terminal_.holdDisplay(this);
}

LinuxVideo::~LinuxVideo() { terminal_.holdDisplay(nullptr); }

void LinuxVideo::scrollUp(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint8_t lines,
                          uint8_t fill) {
    takeOver();
    screen_.scrollUp(top, left, bottom, right, lines, fill);
}

void LinuxVideo::teletype(uint8_t character) {
    takeOver();
    if (screen_.teletype(character)) terminal_.bell();
}

int LinuxVideo::sizeHint(int rows, int columns, char (&text)[kSizeHintSize]) {
    // One row short, the painter leaves out a rule and every row of text shows.
    constexpr int kLeastRows = kScreenRows - 1;
    if (rows >= kLeastRows && columns >= kScreenColumns) return 0;
    const int length = std::snprintf(text, sizeof text, "Window is %dx%d: moltterm needs %dx%d", columns, rows,
                                     kScreenColumns, kLeastRows);
    return length < 0 ? 0 : (length < kSizeHintSize ? length : kSizeHintSize - 1);
}

void LinuxVideo::present() {
    if (!screen_.changed() && !terminal_.redrawWaiting()) return;
    // After a wait for the pacing, the switch's news of the wait is taken in
    // over several passes; the update that shows it waits for the last.
    if (paced_ && !busy_) return;
    if (pacing_.holdFor(monotonicNanoseconds(), busy_) > 0) return;
    update();
}

long long LinuxVideo::settle() {
    paced_ = false;
    if (!screen_.changed() && !terminal_.redrawWaiting()) return 0;
    const long long held = pacing_.holdFor(monotonicNanoseconds(), false);
    if (held == 0) {
        update();
        return 0;
    }
    paced_ = true;
    return held;
}

void LinuxVideo::flush() { update(); }

void LinuxVideo::update() {
    if (!terminal_.start()) return;
    if (!painter_) painter_.emplace(terminal_.controls(), terminal_);
    const bool redraw = terminal_.takeRedraw();
    if (!redraw && !screen_.changed()) return;
    pacing_.shown(monotonicNanoseconds());
    int rows = 0, columns = 0;
    terminal_.windowSize(rows, columns);
    // While the window is too small, the hint stands over the top row.
    char hint[kSizeHintSize];
    const int hintLength = sizeHint(rows, columns, hint);
    painter_->paint(screen_, rows, columns, redraw, hint, hintLength);
    screen_.clearChanges();
}

}  // namespace molt
