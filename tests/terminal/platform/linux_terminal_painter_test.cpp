// The painter's output read by a real terminal emulator (libvterm), with the
// control strings of the common terminal types from their terminfo
// descriptions: after every update the emulator must show each cell of the
// screen in its glyph and look, whatever the update drew, and a scroll of
// the band must cost a scroll, not the band again.
#include "terminal/platform/linux_terminal_painter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/terminal/platform/painted_terminal.h"

namespace molt {
namespace {

using namespace test;

const char* const kTypes[] = {"xterm-256color", "screen", "tmux-256color", "linux"};

struct Step {
    uint8_t scroll;  // lines the band (rows 2-21) scrolls up first, 0 for none
    uint8_t fill;
    uint8_t row;
    uint8_t column;
    const char* text;
    uint8_t attribute;
};

TEST(TerminalPainter, EachUpdateLeavesTheWholeScreenOnTheTerminal) {
    struct Case {
        const char* name;
        std::vector<Step> steps;  // one update after each
    };
    const Case cases[] = {
        {"opened in a coloured fill, text in another",
         {{0, 0, 21, 0, "A LONG LINE OF TEXT THAT FILLS MOST OF THE ROW, MORE THAN THE NEXT", 0x07},
          {1, 0x1E, 21, 0, "SHORT", 0x07},
          {2, 0x1E, 20, 3, "MIDDLE", 0x4F}}},
        {"opened in the plain fill, then shorter text in place",
         {{0, 0, 21, 0, "FIRST LINE OF THE BAND, A LONG ONE ENDING FAR TO THE RIGHT .....", 0x1E},
          {1, 0x07, 21, 0, "NEW LINE, LONG ENOUGH TO REACH PAST THE MIDDLE OF THE ROW .......", 0x07},
          {0, 0, 21, 0, "NEW", 0x07},
          {0, 0, 21, 3, "                                                                ", 0x07}}},
        {"the fill changes between scrolls",
         {{1, 0x1E, 21, 0, "ONE", 0x1E},
          {1, 0x07, 21, 0, "TWO", 0x07},
          {3, 0x4F, 21, 10, "THREE", 0x1E},
          {1, 0x07, 19, 0, "FOUR AND MORE TEXT", 0x4F}}},
        {"a row ending in spaces of one attribute over another's",
         {{1, 0x1E, 21, 0, "AAAA", 0x07},
          {0, 0, 21, 4, "                                                                            ", 0x07},
          {1, 0x07, 21, 0, "BB", 0x1E}}},
        {"text scrolled up, then blanked where it moved to",
         {{0, 0, 11, 0, "AAAA", 0x07}, {1, 0x07, 21, 0, "FOOT", 0x07}, {0, 0, 10, 0, "    ", 0x07}}},
        {"glyphs of the upper half, bright colours and the bottom right corner",
         {{0, 0, 24, 60, "\xC9\xCD\xCD\xBB \xB0\xB1\xB2\xDB \x01\x02\x03 END OF ROW", 0x1F},
          {1, 0x70, 21, 0, "\x10\x11 \xE1\xE3 CP437", 0x0C},
          {0, 0, 24, 79, "\xFE", 0x4E}}},
    };
    for (const char* type : kTypes) {
        SCOPED_TRACE(type);
        Description description(type);
        if (!description.loaded()) GTEST_SKIP() << "no terminfo entry for " << type;
        const TerminalControls controls = description.controls();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Painted p(controls);
            p.update();
            int step = 0;
            for (const Step& s : c.steps) {
                ++step;
                if (s.scroll != 0) p.screen.scrollUp(2, 0, 21, 79, s.scroll, s.fill);
                const size_t length = std::strlen(s.text);
                p.screen.writeCells(s.row, s.column, reinterpret_cast<const uint8_t*>(s.text),
                                    static_cast<uint8_t>(length), s.attribute);
                p.update();
                EXPECT_EQ(p.difference(), "") << "after step " << step;
            }
            // Drawn whole again, as after a resize, from whatever look the
            // terminal was left in.
            p.update(kScreenRows, kScreenColumns, true);
            EXPECT_EQ(p.difference(), "") << "drawn again";
        }
    }
}

// What the terminal does to its screen, at random: scrolls of the session
// band, new lines in it, fields of the status line, characters of every
// kind in every attribute, and a cursor anywhere.
class RandomChanges {
public:
    void apply(CellScreen& screen) {
        const uint32_t changes = 1 + next(3);
        for (uint32_t i = 0; i < changes; ++i) {
            uint8_t text[kScreenColumns];
            const uint8_t attribute = attributeOf();
            switch (next(4)) {
            case 0:
                screen.scrollUp(2, 0, 21, 79, static_cast<uint8_t>(1 + next(3)), attributeOf());
                break;
            case 1: {  // a new line at the foot of the band
                const uint8_t count = static_cast<uint8_t>(1 + next(kScreenColumns));
                for (uint8_t k = 0; k < count; ++k) text[k] = static_cast<uint8_t>(next(8) == 0 ? ' ' : 0x20 + next(0xE0));
                screen.writeCells(21, 0, text, count, attribute);
                break;
            }
            case 2: {  // a field of the status line, up to its last cell
                const uint8_t column = static_cast<uint8_t>(next(kScreenColumns));
                const uint8_t count = static_cast<uint8_t>(1 + next(static_cast<uint32_t>(kScreenColumns - column)));
                for (uint8_t k = 0; k < count; ++k) text[k] = static_cast<uint8_t>(next(256));
                screen.writeCells(24, column, text, count, attribute);
                break;
            }
            default: {  // blanks or text anywhere
                const uint8_t row = static_cast<uint8_t>(next(kScreenRows));
                const uint8_t column = static_cast<uint8_t>(next(kScreenColumns));
                const uint8_t count = static_cast<uint8_t>(1 + next(static_cast<uint32_t>(kScreenColumns - column)));
                const bool blanks = next(2) == 0;
                for (uint8_t k = 0; k < count; ++k) text[k] = static_cast<uint8_t>(blanks ? ' ' : 'A' + next(4));
                screen.writeCells(row, column, text, count, attribute);
                break;
            }
            }
        }
        screen.setCursor(static_cast<uint8_t>(next(kScreenRows)), static_cast<uint8_t>(next(kScreenColumns)));
    }

private:
    uint32_t next(uint32_t below) {
        seed_ = seed_ * 1103515245u + 12345u;
        return (seed_ >> 16) % below;
    }
    // Mostly a few attributes, as a session has, so that blanks and text
    // often meet what the terminal already shows.
    uint8_t attributeOf() {
        static constexpr uint8_t kUsual[] = {0x07, 0x1E, 0x4F, 0x70};
        return next(8) == 0 ? static_cast<uint8_t>(next(256)) : kUsual[next(4)];
    }
    uint32_t seed_ = 12345;
};

// A long run of random changes, drawn and checked after each.
TEST(TerminalPainter, ARandomSessionStaysOnTheTerminal) {
    for (const char* type : kTypes) {
        SCOPED_TRACE(type);
        Description description(type);
        if (!description.loaded()) GTEST_SKIP() << "no terminfo entry for " << type;
        Painted p(description.controls());
        RandomChanges changes;
        for (int update = 0; update < 400; ++update) {
            changes.apply(p.screen);
            p.update();
            ASSERT_EQ(p.difference(), "") << "after update " << update;
        }
    }
}

// A window one row short of the screen (80x24, the usual default) shows
// every row but the header's rule, with no hint, through the same random
// run and through resizes to the whole screen and back; the cursor on the
// input line stands on its row there too.
TEST(TerminalPainter, AWindowOneRowShortShowsEveryRowOfText) {
    constexpr int kShort = kScreenRows - 1;
    for (const char* type : kTypes) {
        SCOPED_TRACE(type);
        Description description(type);
        if (!description.loaded()) GTEST_SKIP() << "no terminfo entry for " << type;
        Painted p(description.controls());
        RandomChanges changes;
        int rows = kShort;
        p.emulator.resize(rows, kScreenColumns);
        for (int update = 0; update < 400; ++update) {
            if (update % 100 == 50) {
                rows = rows == kShort ? kScreenRows : kShort;
                p.emulator.resize(rows, kScreenColumns);
            }
            changes.apply(p.screen);
            p.update(rows, kScreenColumns);
            ASSERT_EQ(p.difference(rows, kScreenColumns), "") << "after update " << update << " in " << rows << " rows";
        }
        p.emulator.resize(kShort, kScreenColumns);
        p.screen.setCursor(23, 7);
        p.update(kShort, kScreenColumns);
        EXPECT_EQ(p.difference(kShort, kScreenColumns), "");
        EXPECT_EQ(p.emulator.cursor().row, 22);
        EXPECT_EQ(p.emulator.cursor().col, 7);
    }
}

// A new line at the foot of the band costs the scroll and that line in a
// window one row short too: the band moved up a row is still one band.
TEST(TerminalPainter, AScrolledBandIsScrolledInAWindowOneRowShort) {
    Description description("xterm-256color");
    if (!description.loaded()) GTEST_SKIP() << "no terminfo entry for xterm-256color";
    Painted p(description.controls());
    constexpr int kShort = kScreenRows - 1;
    p.emulator.resize(kShort, kScreenColumns);
    const char line[] = "12:00:00R N0CALL>CQ Port=1 <UI C>: SOME TEXT OF A MONITORED FRAME";
    for (int i = 0; i < 30; ++i) {
        p.screen.scrollUp(2, 0, 21, 79, 1, 0x07);
        p.screen.writeCells(21, 0, reinterpret_cast<const uint8_t*>(line), sizeof line - 1, 0x0E);
        const size_t before = p.emulator.sent;
        p.update(kShort, kScreenColumns);
        if (i > 0) {
            EXPECT_LT(p.emulator.sent - before, 3 * sizeof line) << "update " << i;
        }
    }
    EXPECT_EQ(p.difference(kShort, kScreenColumns), "");
}

// A new line at the foot of the band costs the scroll and that line: the
// rows that moved are not sent again.
TEST(TerminalPainter, AScrolledBandIsScrolledNotDrawnAgain) {
    Description description("xterm-256color");
    if (!description.loaded()) GTEST_SKIP() << "no terminfo entry for xterm-256color";
    Painted p(description.controls());
    const char line[] = "12:00:00R N0CALL>CQ Port=1 <UI C>: SOME TEXT OF A MONITORED FRAME";
    for (int i = 0; i < 30; ++i) {
        p.screen.scrollUp(2, 0, 21, 79, 1, 0x07);
        p.screen.writeCells(21, 0, reinterpret_cast<const uint8_t*>(line), sizeof line - 1, 0x0E);
        const size_t before = p.emulator.sent;
        p.update();
        if (i > 0) {
            // The band's 19 moved rows again would be over a thousand bytes.
            EXPECT_LT(p.emulator.sent - before, 3 * sizeof line) << "update " << i;
        }
    }
    EXPECT_EQ(p.difference(), "");
}

// In a window smaller than the screen the hint stands over the top row and
// the rest shows as far as it fits; grown again, the screen is whole.
TEST(TerminalPainter, AWindowTooSmallShowsTheHintThenTheWholeScreen) {
    Description description("xterm-256color");
    if (!description.loaded()) GTEST_SKIP() << "no terminfo entry for xterm-256color";
    Painted p(description.controls());
    const char title[] = "TITLE ROW OF THE SCREEN";
    const char body[] = "A ROW OF TEXT THAT REACHES PAST THE WINDOW'S EDGE, FAR TO THE RIGHT OF IT .....";
    p.screen.writeCells(0, 0, reinterpret_cast<const uint8_t*>(title), sizeof title - 1, 0x1F);
    for (uint8_t r = 1; r < kScreenRows; ++r)
        p.screen.writeCells(r, 0, reinterpret_cast<const uint8_t*>(body), sizeof body - 1, static_cast<uint8_t>(r));
    const char hint[] = "Window is 70x20";
    p.update(20, 70, false, hint, sizeof hint - 1);
    EXPECT_EQ(p.emulator.text(0, 0, 20), "Window is 70x20     ");
    EXPECT_NE(p.emulator.cell(0, 0).attrs.reverse, 0u);
    EXPECT_EQ(p.difference(20, 70, 1), "");
    EXPECT_EQ(p.emulator.text(5, 70, 10), "          ") << "nothing drawn past the window";
    p.update();
    EXPECT_EQ(p.difference(), "");
}

}  // namespace
}  // namespace molt
