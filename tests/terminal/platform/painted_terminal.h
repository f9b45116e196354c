// A terminal emulator (libvterm) for the painter's tests, and the terminal
// type's description the painter's controls come from: the painter paints
// the emulator, and the emulator's cells are compared with the cell screen
// as far as a window of a given size shows it.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <vterm.h>
#define NCURSES_NOMACROS
#include <curses.h>
#include <term.h>
#undef columns
#undef lines

#include <string>

#include "common/platform/linux_cp437.h"
#include "terminal/platform/linux_cell_screen.h"
#include "terminal/platform/linux_terminal_painter.h"

namespace molt::test {

// The terminal type's description, loaded for the test's process.
class Description {
public:
    explicit Description(const char* type) {
        const int null = open("/dev/null", O_WRONLY);
        int error = 0;
        loaded_ = setupterm(const_cast<char*>(type), null, &error) == OK;
        if (null >= 0) close(null);
    }
    ~Description() {
        if (loaded_) del_curterm(cur_term);
    }
    bool loaded() const { return loaded_; }
    TerminalControls controls() const { return describedControls(true, colourDepthFor(tigetnum("colors"))); }

private:
    bool loaded_ = false;
};

class Emulator : public TerminalSink {
public:
    Emulator(int rows, int columns) : vt_(vterm_new(rows, columns)) {
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
    }
    ~Emulator() { vterm_free(vt_); }
    void resize(int rows, int columns) { vterm_set_size(vt_, rows, columns); }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    void send(const char* bytes, size_t count) override {
        sent += count;
        vterm_input_write(vt_, bytes, count);
    }
    VTermPos cursor() const {
        VTermPos at{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &at);
        return at;
    }
    VTermScreenCell cell(int row, int column) const {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen_, VTermPos{row, column}, &c);
        return c;
    }
    std::string text(int row, int from, int count) const {
        std::string out;
        for (int c = from; c < from + count; ++c) {
            const uint32_t ch = cell(row, c).chars[0];
            out += ch == 0 ? ' ' : static_cast<char>(ch);
        }
        return out;
    }

    size_t sent = 0;

private:
    VTerm* vt_;
    VTermScreen* screen_;
};

// A colour as the emulator holds it: its index, or -1 for the default.
inline int colourIndex(const VTermColor& colour, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) return -1;
    if (!VTERM_COLOR_IS_INDEXED(&colour)) return -2;
    return colour.indexed.idx;
}

// The screen row a window of `rows` shows on its row `row`: one row short,
// the header's rule is left out.
inline int screenRowShown(int row, int rows) {
    return rows == kScreenRows - 1 && row >= TerminalPainter::kFoldedRow ? row + 1 : row;
}

// Where the emulator first differs from the screen as far as `rows` and
// `columns` show it, the rows below the screen too in a tall window ("" for
// nowhere): a glyph, a background, and on a visible glyph its foreground
// and bold.
inline std::string firstDifference(const Emulator& emulator, const CellScreen& screen, int rows, int columns,
                            ColourDepth depth, int fromRow = 0) {
    for (int t = fromRow; t < rows && t < videoRowsShown(rows); ++t)
        for (int c = 0; c < columns && c < kScreenColumns; ++c) {
            const int r = screenRowShown(t, rows);
            const ScreenCell& want = screen.cell(r, c);
            const VTermScreenCell got = emulator.cell(t, c);
            const TextStyle style = textStyleFor(want.attribute, depth);
            const char32_t glyph = cp437Shown(want.character, true);
            const bool blank = glyph == U' ';
            const uint32_t shown = got.chars[0] == 0 ? U' ' : got.chars[0];
            const std::string where = "row " + std::to_string(t) + " column " + std::to_string(c);
            if (shown != static_cast<uint32_t>(glyph)) return where + ": glyph " + std::to_string(shown);
            if (colourIndex(got.bg, false) != style.background) return where + ": background";
            if (blank) continue;
            if (colourIndex(got.fg, true) != style.foreground) return where + ": foreground";
            if ((got.attrs.bold != 0) != style.bold) return where + ": bold";
        }
    return "";
}

// A screen, the painter, and the emulator it paints, of the screen's size.
struct Painted {
    explicit Painted(const TerminalControls& c) : controls(c), painter(c, emulator) {}
    void update(int rows = kScreenRows, int columns = kScreenColumns, bool redraw = false, const char* hint = nullptr,
                int hintLength = 0) {
        painter.paint(screen, rows, columns, redraw, hint, hintLength);
        screen.clearChanges();
    }
    std::string difference(int rows = kScreenRows, int columns = kScreenColumns, int fromRow = 0) const {
        return firstDifference(emulator, screen, rows, columns, controls.colourDepth, fromRow);
    }

    TerminalControls controls;
    Emulator emulator{kScreenRows, kScreenColumns};
    TerminalPainter painter;
    CellScreen screen;
};

}  // namespace molt::test
