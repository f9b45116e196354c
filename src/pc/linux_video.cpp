// Showing the cell model with curses. Each cell becomes its code page 437
// glyph, or the ASCII stand-in where the terminal cannot show the glyph in
// one column, in the colours of its attribute. curses itself works out the
// least output between what the terminal shows and what it should show.
#include "pc/linux_video.h"

#include <curses.h>

#include <cstdio>
#include <ctime>
#include <cwchar>

#include "pc/linux_cp437.h"
#include "pc/linux_text_style.h"

namespace molt {

// The curses cells of the first attributes that appear, for all 256
// characters; an attribute past them has its cells made as they are drawn.
struct LinuxVideo::DrawnCells {
    static constexpr int kAttributes = 16;

    DrawnCells() {
        for (int8_t& slot : slotOf) slot = -1;
    }
    const cchar_t& cell(const ScreenCell& c, LinuxVideo& video) {
        int slot = slotOf[c.attribute];
        if (slot < 0 && slotsUsed < kAttributes) {
            slot = slotsUsed++;
            slotOf[c.attribute] = static_cast<int8_t>(slot);
        }
        cchar_t& drawn = slot >= 0 ? cells[slot][c.character] : spare;
        if (slot >= 0 && made[slot][c.character]) return drawn;
        const Look& look = video.lookOf(c.attribute);
        const wchar_t text[2] = {static_cast<wchar_t>(video.glyphs_[c.character]), L'\0'};
        setcchar(&drawn, text, look.bold ? A_BOLD : A_NORMAL, look.pair, nullptr);
        if (slot >= 0) made[slot][c.character] = true;
        return drawn;
    }

    int8_t slotOf[256];
    int slotsUsed = 0;
    bool made[kAttributes][256] = {};
    cchar_t cells[kAttributes][256] = {};
    cchar_t spare = {};
};

LinuxVideo::LinuxVideo(LinuxTerminal& terminal, long long quiet, long long updateInterval)
    : terminal_(terminal), drawn_(std::make_unique<DrawnCells>()), pacing_(quiet, updateInterval, kFrameNanoseconds) {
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

void LinuxVideo::prepare() {
    prepared_ = true;
    for (int b = 0; b < 256; ++b) glyphs_[b] = cp437Shown(static_cast<uint8_t>(b), terminal_.unicode());
}

// Colour pairs are set up as attributes first appear; the terminal uses only
// a handful. Past the terminal's supply of pairs the default colours serve.
int16_t LinuxVideo::colourPair(uint8_t attribute) {
    const TextStyle style = textStyleFor(attribute, terminal_.colourDepth());
    if (style.foreground < 0) return 0;
    const int index = style.foreground * 8 + style.background;
    if (pairs_[index] == 0 && nextPair_ < COLOR_PAIRS && nextPair_ < INT16_MAX &&
        init_pair(nextPair_, style.foreground, style.background) == OK)
        pairs_[index] = nextPair_++;
    return pairs_[index];
}

const LinuxVideo::Look& LinuxVideo::lookOf(uint8_t attribute) {
    Look& look = looks_[attribute];
    if (!look.known) {
        look.bold = textStyleFor(attribute, terminal_.colourDepth()).bold;
        look.pair = colourPair(attribute);
        look.known = true;
    }
    return look;
}

// Every glyph is one column wide and none is a control character, so the
// row goes into the window as it is, in one call.
void LinuxVideo::drawRow(int row, int width) {
    cchar_t cells[kScreenColumns];
    for (int column = 0; column < width; ++column)
        cells[column] = drawn_->cell(screen_.cell(row, column), *this);
    wmove(stdscr, row, 0);
    wadd_wchnstr(stdscr, cells, width);
}

int LinuxVideo::sizeHint(int rows, int columns, char (&text)[kSizeHintSize]) {
    if (rows >= kScreenRows && columns >= kScreenColumns) return 0;
    const int length = std::snprintf(text, sizeof text, "Window is %dx%d: moltterm needs %dx%d", columns, rows,
                                     kScreenColumns, kScreenRows);
    return length < 0 ? 0 : (length < kSizeHintSize ? length : kSizeHintSize - 1);
}

// Over the top row, in reverse video, as far as the window is wide. Once the
// window is large enough again the resize redraws the whole screen, the top
// row with it.
void LinuxVideo::drawSizeHint(int rows, int columns) {
    char text[kSizeHintSize];
    const int length = sizeHint(rows, columns, text);
    if (length == 0 || rows < 1 || columns < 1) return;
    wmove(stdscr, 0, 0);
    wattr_set(stdscr, A_REVERSE, 0, nullptr);
    waddnstr(stdscr, text, length < columns ? length : columns);
    wattr_set(stdscr, A_NORMAL, 0, nullptr);
    wclrtoeol(stdscr);
}

namespace {
long long monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}
}  // namespace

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
    if (!prepared_) prepare();
    if (terminal_.takeRedraw()) {
        screen_.markAllChanged();
        clearok(curscr, TRUE);
    }
    if (!screen_.changed()) return;
    pacing_.shown(monotonicNanoseconds());
    int windowRows = 0, windowColumns = 0;
    getmaxyx(stdscr, windowRows, windowColumns);
    const int height = windowRows < kScreenRows ? windowRows : kScreenRows;
    const int width = windowColumns < kScreenColumns ? windowColumns : kScreenColumns;
    // The rows the session window scrolled are scrolled on the terminal too
    // (curses sends it as a scroll), so only rows that differ are drawn.
    const CellScreen::Scroll& scroll = screen_.pendingScroll();
    if (scroll.count != 0) {
        if (scroll.bottom < height) {
            wsetscrreg(stdscr, scroll.top, scroll.bottom);
            scrollok(stdscr, TRUE);
            wscrl(stdscr, scroll.count);
            scrollok(stdscr, FALSE);
            wsetscrreg(stdscr, 0, windowRows - 1);
        } else {
            screen_.markRowsChanged(scroll.top, scroll.bottom);
        }
    }
    for (int row = 0; row < height; ++row)
        if (screen_.rowChanged(row)) drawRow(row, width);
    drawSizeHint(windowRows, windowColumns);
    if (height > 0 && width > 0) {
        const int row = screen_.cursorRow() < height ? screen_.cursorRow() : height - 1;
        const int column = screen_.cursorColumn() < width ? screen_.cursorColumn() : width - 1;
        wmove(stdscr, row, column);
    }
    wnoutrefresh(stdscr);
    doupdate();
    screen_.clearChanges();
}

}  // namespace molt
