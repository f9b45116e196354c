// The painter: what the terminal shows, kept cell by cell, and the output
// that brings it to what the screen holds.
#include "terminal/platform/linux_terminal_painter.h"

// Only the description's parameter language is used here, not its screens.
#define NCURSES_NOMACROS
#include <curses.h>

#include <cstring>

#include "terminal/platform/video.h"

namespace molt {
namespace {

bool blank(uint8_t character) { return character == ' ' || character == 0; }

// Sets a look apart from every other: its foreground, background and bold.
// The terminal's own colours with nothing bold come to 0, the plain look.
uint16_t keyOf(const TextStyle& style) {
    return static_cast<uint16_t>((style.foreground + 1) | ((style.background + 1) << 5) | (style.bold ? 1 << 10 : 0));
}

// A cell written in the last column leaves the cursor either there, waiting
// to wrap, or on the next row: where it stands is not known.
constexpr int kNotKnown = -1;
// Clearing the rest of a row takes one short control: not worth it for
// fewer blanks than this.
constexpr int kLeastCleared = 4;

}  // namespace

TerminalControls describedControls(bool unicode, ColourDepth depth) {
    TerminalControls c;
    c.cursorAddress = tigetstr("cup");
    c.scrollRegion = tigetstr("csr");
    c.scrollForward = tigetstr("ind");
    c.clearScreen = tigetstr("clear");
    c.clearToLineEnd = tigetstr("el");
    c.plain = tigetstr("sgr0");
    c.bold = tigetstr("bold");
    c.reverse = tigetstr("rev");
    c.foreground = tigetstr("setaf");
    c.background = tigetstr("setab");
    c.autoMargins = tigetflag("am") > 0;
    c.eatsNewline = tigetflag("xenl") > 0;
    c.backColourErase = tigetflag("bce") > 0;
    c.unicode = unicode;
    c.colourDepth = depth;
    return c;
}

template <size_t N>
bool TerminalPainter::append(Ready<N>& out, const char* control, int first, int second) {
    if (!hasControl(control)) return false;
    const char* text = tiparm(control, first, second);
    if (text == nullptr) return false;
    for (const char* c = text; *c != '\0'; ++c) {
        if (c[0] == '$' && c[1] == '<') {
            const char* close = std::strchr(c, '>');
            if (close != nullptr) {
                c = close;
                continue;
            }
        }
        if (out.length >= N) return false;
        out.text[out.length++] = *c;
    }
    return true;
}

TerminalPainter::TerminalPainter(const TerminalControls& controls, TerminalSink& sink)
    : controls_(controls), sink_(sink), glyphs_(controls.unicode) {
    for (int r = 0; r < kVideoRows; ++r) {
        shownAt_[r] = static_cast<uint8_t>(r);
        fillRow(r, kNotShown);
        screenRowAt_[r] = windowRowOf_[r] = r;
    }
    // Without a way back to the plain look, bold and reverse could not be
    // undone; without both colour strings, no colours.
    const bool canReset = append(plainString_, controls_.plain);
    const bool colours = controls_.colourDepth != ColourDepth::None && hasControl(controls_.foreground) &&
                         hasControl(controls_.background);
    for (int a = 0; a < 256; ++a) {
        TextStyle style = textStyleFor(static_cast<uint8_t>(a), colours ? controls_.colourDepth : ColourDepth::None);
        if (!canReset || !hasControl(controls_.bold)) style.bold = false;
        Long& text = lookString_[a];
        bool made = append(text, controls_.plain);
        if (made && style.bold) made = append(text, controls_.bold);
        if (made && style.foreground >= 0) made = append(text, controls_.foreground, style.foreground);
        if (made && style.background >= 0) made = append(text, controls_.background, style.background);
        if (!made) {
            style = TextStyle{};
            text = Long{};
            append(text, controls_.plain);
        }
        lookKey_[a] = keyOf(style);
    }
    if (canReset) {
        append(reverseString_, controls_.plain);
        if (!append(reverseString_, controls_.reverse)) reverseString_ = Long{};
    }
    append(clearLineString_, controls_.clearToLineEnd);
    append(scrollForwardString_, controls_.scrollForward);
}

void TerminalPainter::put(const char* bytes, size_t count) {
    if (used_ + count > kBufferSize) send();
    if (count > kBufferSize) {
        sink_.send(bytes, count);
        return;
    }
    std::memcpy(buffer_ + used_, bytes, count);
    used_ += count;
}

void TerminalPainter::send() {
    if (used_ == 0) return;
    sink_.send(buffer_, used_);
    used_ = 0;
}

void TerminalPainter::moveTo(int row, int column) {
    if (row == cursorRow_ && column == cursorColumn_) return;
    if (row < 0 || column < 0 || row >= kVideoRows || column >= kScreenColumns) return;
    Short& kept = moves_[row][column];
    if (!moveKept_[row][column]) {
        kept = Short{};
        moveKept_[row][column] = append(kept, controls_.cursorAddress, row, column);
    }
    if (moveKept_[row][column]) {
        put(kept);
    } else {
        Long once;
        if (append(once, controls_.cursorAddress, row, column)) put(once);
    }
    cursorRow_ = row;
    cursorColumn_ = column;
}

void TerminalPainter::setLook(uint8_t attribute) {
    if (lookKey_[attribute] == look_) return;
    put(lookString_[attribute]);
    look_ = lookKey_[attribute];
}

void TerminalPainter::setPlain() {
    if (look_ == kPlainLook) return;
    put(plainString_);
    look_ = kPlainLook;
}

bool TerminalPainter::canClearIn(uint16_t look) const {
    return clearLineString_.length != 0 && (look == kPlainLook || controls_.backColourErase);
}

bool TerminalPainter::begin(int rows, int columns, bool redraw) {
    if (rows != windowRows_ || columns != windowColumns_) redraw = true;
    windowRows_ = rows;
    windowColumns_ = columns;
    rows_ = videoRowsShown(rows);
    columns_ = columns < kScreenColumns ? columns : kScreenColumns;
    if (!redraw) return false;
    const bool folded = rows == kScreenRows - 1;
    for (int r = 0; r < kVideoRows; ++r) windowRowOf_[r] = -1;
    for (int t = 0; t < kVideoRows; ++t) {
        const int shows = folded && t >= kFoldedRow ? t + 1 : t;
        screenRowAt_[t] = t < rows_ && shows < kVideoRows ? shows : -1;
        if (screenRowAt_[t] >= 0) windowRowOf_[shows] = t;
    }
    // Nothing the terminal shows, nor the look it writes in, is known.
    put(plainString_);
    look_ = kPlainLook;
    cursorRow_ = cursorColumn_ = kNotKnown;
    Long clearing;
    const bool cleared = append(clearing, controls_.clearScreen);
    if (cleared) {
        put(clearing);
        cursorRow_ = cursorColumn_ = 0;
    }
    for (int r = 0; r < kVideoRows; ++r)
        fillRow(r, cleared ? kPlainBlank : kNotShown);
    return true;
}

bool TerminalPainter::region(Short& kept, int (&madeFor)[2], int top, int bottom) {
    if (madeFor[0] == top && madeFor[1] == bottom) return true;
    kept = Short{};
    madeFor[0] = madeFor[1] = -1;
    if (!append(kept, controls_.scrollRegion, top, bottom)) return false;
    madeFor[0] = top;
    madeFor[1] = bottom;
    return true;
}

bool TerminalPainter::scrollBand(int top, int bottom, int count) {
    if (scrollForwardString_.length == 0) return false;
    if (top < 0 || bottom >= rows_ || top >= bottom || count < 1 || count > bottom - top) return false;
    if (!region(band_, bandRows_, top, bottom) || !region(whole_, wholeRows_, 0, windowRows_ - 1)) return false;
    // The rows opened at the foot take the background the terminal writes
    // in: the plain one, as after a clear.
    setPlain();
    put(band_);
    // Setting the region moves the cursor on some terminals.
    cursorRow_ = cursorColumn_ = kNotKnown;
    moveTo(bottom, 0);
    for (int i = 0; i < count; ++i) put(scrollForwardString_);
    put(whole_);
    cursorRow_ = cursorColumn_ = kNotKnown;
    uint8_t opened[kVideoRows];
    for (int i = 0; i < count; ++i) opened[i] = shownAt_[top + i];
    for (int r = top; r + count <= bottom; ++r) shownAt_[r] = shownAt_[r + count];
    for (int i = 0; i < count; ++i) {
        shownAt_[bottom - count + 1 + i] = opened[i];
        fillRow(bottom - count + 1 + i, kPlainBlank);
    }
    return true;
}

void TerminalPainter::drawCells(int row, int from, int to, const ScreenCell* cells) {
    moveTo(row, from);
    Shown* shown = shownRow(row);
    // Room for the row at its longest (a look before every glyph) is made
    // once, so the cells go into the buffer without a check each.
    constexpr size_t kMostForACell = sizeof(Long::text) + Cp437Text::kMostBytes;
    if (used_ + static_cast<size_t>(to - from + 1) * kMostForACell > kBufferSize) send();
    char* out = buffer_ + used_;
    const bool plainAscii = glyphs_.keepsAscii();
    // A run of cells in one attribute at a time: its look once, then its
    // characters, in a loop of plain copies where they are printable ASCII.
    for (int c = from; c <= to;) {
        const uint8_t attribute = cells[c].attribute;
        int end = c + 1;
        while (end <= to && cells[end].attribute == attribute) ++end;
        const uint16_t key = lookKey_[attribute];
        if (key != look_) {
            const Long& look = lookString_[attribute];
            std::memcpy(out, look.text, look.length);
            out += look.length;
            look_ = key;
        }
        const Shown keyBits = shownAs(0, key);
        unsigned printable = plainAscii ? 1U : 0U;
        for (int k = c; k < end; ++k) {
            const uint8_t character = cells[k].character;
            shown[k] = character | keyBits;
            printable &= static_cast<unsigned>(static_cast<uint8_t>(character - 0x20) < 0x5F);
            out[k - c] = static_cast<char>(character);
        }
        if (printable != 0) {
            out += end - c;
        } else {
            for (int k = c; k < end; ++k) out += glyphs_.put(cells[k].character, reinterpret_cast<uint8_t*>(out));
        }
        c = end;
    }
    used_ = static_cast<size_t>(out - buffer_);
    cursorColumn_ = to + 1;
    if (cursorColumn_ >= windowColumns_) cursorRow_ = cursorColumn_ = kNotKnown;
}

void TerminalPainter::row(int row, const ScreenCell* cells) {
    if (row < 0 || row >= rows_) return;
    Shown* shown = shownRow(row);
    auto differs = [&](int c) { return shown[c] != shownAs(cells[c].character, lookKey_[cells[c].attribute]); };
    int first = 0;
    while (first < columns_ && !differs(first)) ++first;
    if (first == columns_) return;
    int last = columns_ - 1;
    while (!differs(last)) --last;
    // The blanks that end the row, all in the look of the last cell, may be
    // cleared instead of written. Clearing reaches the window's edge, so only
    // where the row ends there, or the blanks are plain.
    const uint8_t endAttribute = cells[columns_ - 1].attribute;
    const uint16_t endLook = lookKey_[endAttribute];
    int blanksFrom = columns_;
    while (blanksFrom > 0 && blank(cells[blanksFrom - 1].character) && lookKey_[cells[blanksFrom - 1].attribute] == endLook)
        --blanksFrom;
    if (blanksFrom <= last && columns_ - blanksFrom >= kLeastCleared && canClearIn(endLook) &&
        (columns_ == windowColumns_ || endLook == kPlainLook)) {
        if (first < blanksFrom) drawCells(row, first, blanksFrom - 1, cells);
        moveTo(row, blanksFrom);
        setLook(endAttribute);
        put(clearLineString_);
        fill(shown, blanksFrom, columns_, shownAs(' ', endLook));
        return;
    }
    // A terminal that moves on after the last column of the last row would
    // scroll the whole window: that cell is left as it is.
    if (row == windowRows_ - 1 && columns_ == windowColumns_ && controls_.autoMargins && !controls_.eatsNewline &&
        last == columns_ - 1) {
        --last;
        if (last < first) return;
    }
    drawCells(row, first, last, cells);
}

void TerminalPainter::overTopRow(const char* text, int length) {
    if (rows_ < 1) return;
    if (length > columns_) length = columns_;
    moveTo(0, 0);
    if (reverseString_.length != 0) {
        put(reverseString_);
        look_ = kUnknownLook;
    } else {
        setPlain();
    }
    put(text, static_cast<size_t>(length));
    cursorColumn_ = length;
    if (cursorColumn_ >= windowColumns_) cursorRow_ = cursorColumn_ = kNotKnown;
    setPlain();
    if (clearLineString_.length != 0 && cursorRow_ == 0) put(clearLineString_);
    // Drawn again from the screen once the window is large enough.
    fillRow(0, kNotShown);
}

void TerminalPainter::end(int row, int column) {
    moveTo(row, column);
    send();
}

void TerminalPainter::paint(const CellScreen& screen, int rows, int columns, bool redraw, const char* hint,
                            int hintLength) {
    const bool whole = begin(rows, columns, redraw);
    // The band the screen scrolled is scrolled on the terminal too, so only
    // rows that differ after it are drawn; where the terminal cannot, the
    // band's rows are compared and drawn instead.
    // A band that takes in the row left out is not one band on the terminal.
    const CellScreen::Scroll& scroll = screen.pendingScroll();
    const int bandTop = windowRowOf(scroll.top);
    const int bandBottom = windowRowOf(scroll.bottom);
    const bool scrolled = whole || scroll.count == 0 ||
                          (bandTop >= 0 && bandBottom - bandTop == scroll.bottom - scroll.top &&
                           scrollBand(bandTop, bandBottom, scroll.count));
    const bool hinted = hint != nullptr && hintLength > 0;
    for (int t = hinted ? 1 : 0; t < rows_; ++t) {
        const int r = screenRowAt_[t];
        if (r < 0) continue;
        if (whole || screen.rowChanged(r) || (!scrolled && r >= scroll.top && r <= scroll.bottom))
            row(t, screen.rowCells(r));
    }
    if (hinted) overTopRow(hint, hintLength);
    // A cursor on the row left out stands on the row that takes its place.
    int cursorRow = screen.cursorRow() < kVideoRows ? windowRowOf(screen.cursorRow()) : -1;
    if (cursorRow < 0 && screen.cursorRow() == kFoldedRow) cursorRow = windowRowOf(kFoldedRow + 1);
    if (cursorRow < 0) cursorRow = rows_ < 1 ? 0 : (screen.cursorRow() < rows_ ? screen.cursorRow() : rows_ - 1);
    const int cursorColumn = columns_ < 1 ? 0 : (screen.cursorColumn() < columns_ ? screen.cursorColumn() : columns_ - 1);
    end(cursorRow, cursorColumn);
}

}  // namespace molt
