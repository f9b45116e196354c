// Bringing a terminal up to date with the cell screen: the control strings
// of the terminal's description, a copy of what the terminal shows, and the
// least output between the two, sent in one write.
//
// The screen changes in few ways: a band of rows scrolls up by a line or
// two and a new line is written at its foot, a field of the status line
// changes, a key is echoed. What changed is known exactly (the rows the
// cell screen marks, and its pending scroll), so the painter scrolls the
// terminal as the band scrolled, compares only the marked rows with its
// copy, and writes each from the first cell that differs to the last.
// Every string is worked out from the description once and kept, so that an
// update costs copies, not the description's parameter language.
#pragma once
#include <cstddef>
#include <cstdint>

#include "terminal/platform/linux_cell_screen.h"
#include "common/platform/linux_cp437.h"
#include "terminal/platform/linux_text_style.h"

namespace molt {

// What the painter needs of the terminal's description: each string as the
// description gives it (null, or empty, where the terminal has none).
struct TerminalControls {
    const char* cursorAddress = nullptr;  // cup: required
    const char* scrollRegion = nullptr;   // csr
    const char* scrollForward = nullptr;  // ind
    const char* clearScreen = nullptr;    // clear
    const char* clearToLineEnd = nullptr; // el
    const char* plain = nullptr;          // sgr0
    const char* bold = nullptr;           // bold
    const char* reverse = nullptr;        // rev
    const char* foreground = nullptr;     // setaf
    const char* background = nullptr;     // setab
    bool autoMargins = false;             // am: a cell written in the last column moves the cursor on
    bool eatsNewline = false;             // xenl: ...but only when more follows
    bool backColourErase = false;         // bce: clearing fills in the current background
    bool unicode = false;                 // the glyphs go out in UTF-8
    ColourDepth colourDepth = ColourDepth::None;
};

// Whether the description has the string: tigetstr gives null where the
// terminal has none, and (char*)-1 for a name that is no string at all.
inline bool hasControl(const char* control) {
    return control != nullptr && control != reinterpret_cast<const char*>(-1) && *control != '\0';
}

// The controls of the terminal description curses has loaded (by newterm or
// setupterm), for a terminal showing UTF-8 where `unicode`, in colours to
// `depth`.
TerminalControls describedControls(bool unicode, ColourDepth depth);

// Where the bytes go: the terminal, or a test's emulator.
class TerminalSink {
public:
    virtual void send(const char* bytes, size_t count) = 0;

protected:
    ~TerminalSink() = default;
};

class TerminalPainter {
public:
    TerminalPainter(const TerminalControls& controls, TerminalSink& sink);
    TerminalPainter(const TerminalPainter&) = delete;
    TerminalPainter& operator=(const TerminalPainter&) = delete;

    // Brings the terminal up to what `screen` holds, as far as a window of
    // `rows` and `columns` shows it, from what the last update left there:
    // the screen's pending scroll and its changed rows say what to look at.
    // `redraw`: what the terminal shows is not known (after a resize), so
    // the window is cleared and drawn whole, as at the first update and
    // whenever the window's size is not the last one's. `hint`, when not
    // empty, stands over the top row in reverse video. A window one row
    // short of the screen (80x24, the usual default) shows it whole but for
    // the header's rule (kFoldedRow): every row of text stays in sight. A
    // tall one shows the rows below the screen too (videoRowsShown).
    void paint(const CellScreen& screen, int rows, int columns, bool redraw, const char* hint = nullptr,
               int hintLength = 0);

    // The screen row left out of a window one row short of the screen.
    static constexpr int kFoldedRow = 1;

private:
    bool begin(int rows, int columns, bool redraw);
    // The terminal row that shows screen row `row`, -1 for none.
    int windowRowOf(int row) const { return row >= 0 && row < kVideoRows ? windowRowOf_[row] : -1; }
    bool scrollBand(int top, int bottom, int count);
    void row(int row, const ScreenCell* cells);
    void overTopRow(const char* text, int length);
    void end(int row, int column);

    // A string of the terminal's, ready to send.
    template <size_t N>
    struct Ready {
        uint8_t length = 0;
        char text[N] = {};
    };
    using Short = Ready<15>;  // a cursor address, a scroll region, the plain look
    using Long = Ready<47>;   // a look: plain, then bold and colours
    // What a cell looks like on the terminal: its attribute's look, or one
    // of these.
    static constexpr uint16_t kPlainLook = 0;       // the terminal's own colours (after clearing)
    static constexpr uint16_t kUnknownLook = 0xFFFF;  // whatever it is, it must be drawn
    // A shown cell: its character in the low byte, its look in the high
    // half. One word, so that rows are compared, filled and stored many
    // cells at a time.
    using Shown = uint32_t;
    static constexpr Shown shownAs(uint8_t character, uint16_t look) {
        return static_cast<Shown>(character) | (static_cast<Shown>(look) << 16);
    }
    static constexpr Shown kPlainBlank = Shown{' '} | (Shown{kPlainLook} << 16);
    static constexpr Shown kNotShown = Shown{' '} | (Shown{kUnknownLook} << 16);

    void put(const char* bytes, size_t count);
    template <size_t N>
    void put(const Ready<N>& ready) {
        put(ready.text, ready.length);
    }
    void moveTo(int row, int column);
    // The scroll region from `top` to `bottom`, kept in `kept` for the two
    // rows it was made for; false when the terminal has none.
    bool region(Short& kept, int (&madeFor)[2], int top, int bottom);
    void setLook(uint8_t attribute);
    void setPlain();
    void drawCells(int row, int from, int to, const ScreenCell* cells);
    bool canClearIn(uint16_t look) const;
    Shown* shownRow(int row) { return shown_[shownAt_[row]]; }
    void fillRow(int row, Shown value) { fill(shownRow(row), 0, kScreenColumns, value); }
    static void fill(Shown* shown, int from, int to, Shown value) {
        for (int c = from; c < to; ++c) shown[c] = value;
    }
    void send();
    // The control with its parameters worked out and its padding left out
    // (a pseudo-terminal needs no delays), appended to `out`; false when it
    // is missing or does not fit.
    template <size_t N>
    static bool append(Ready<N>& out, const char* control, int first = 0, int second = 0);

    TerminalControls controls_;
    TerminalSink& sink_;
    Cp437Text glyphs_;

    // Looks: each attribute's string (plain, then bold and colours) and the
    // key that tells looks apart, made once.
    uint16_t lookKey_[256] = {};
    Long lookString_[256];
    Short plainString_;
    Long reverseString_;
    Short clearLineString_;
    Short scrollForwardString_;
    // Cursor addresses as they are first used; an address too long to keep
    // is worked out every time.
    Short moves_[kVideoRows][kScreenColumns];
    bool moveKept_[kVideoRows][kScreenColumns] = {};

    // The scroll regions: the band last scrolled, and the whole window.
    Short band_;
    int bandRows_[2] = {-1, -1};
    Short whole_;
    int wholeRows_[2] = {-1, -1};

    // Row r of the terminal is held in shown_[shownAt_[r]], so that a
    // scroll moves indices, not cells.
    Shown shown_[kVideoRows][kScreenColumns];
    uint8_t shownAt_[kVideoRows];
    // Which screen row each terminal row shows, and back (-1: not shown).
    int screenRowAt_[kVideoRows];
    int windowRowOf_[kVideoRows];
    int windowRows_ = 0;
    int windowColumns_ = 0;
    int rows_ = 0;     // of the terminal, as far as the screen fills them
    int columns_ = 0;
    int cursorRow_ = -1;  // where the terminal's cursor stands; -1: not known
    int cursorColumn_ = -1;
    uint16_t look_ = kUnknownLook;  // the look the terminal writes in now

    static constexpr size_t kBufferSize = 16 * 1024;
    char buffer_[kBufferSize];
    size_t used_ = 0;
};

}  // namespace molt
