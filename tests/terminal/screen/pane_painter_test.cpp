// The layouts as a real terminal emulator (libvterm) shows them, painted from
// the screen the terminal's own drawing leaves: 80x25, 80x24 and 120x40 with
// the monitor pane, through resizes from each to the others. After every
// update the emulator holds every cell the window shows; each layout shows
// its own lines, and in the pane a monitor line costs a scroll.
#include <gtest/gtest.h>

#include <string>

#include "terminal/platform/memory_dos.h"
#include "terminal/screen/monitor_output.h"
#include "terminal/screen/monitor_pane.h"
#include "terminal/screen/screen.h"
#include "terminal/screen/session_output.h"
#include "terminal/screen/window_layout.h"
#include "tests/terminal/platform/painted_terminal.h"

namespace molt {
namespace {

using test::Description;
using test::Emulator;

// The video services over the cell screen the painter reads.
class CellVideo : public Video {
public:
    void setCursor(uint8_t row, uint8_t column) override { cells.setCursor(row, column); }
    void writeCell(uint8_t character, uint8_t attribute) override { cells.writeCell(character, attribute); }
    void writeCells(uint8_t row, uint8_t column, const uint8_t* characters, uint8_t count,
                    uint8_t attribute) override {
        cells.writeCells(row, column, characters, count, attribute);
    }
    void scrollUp(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint8_t lines, uint8_t fill) override {
        cells.scrollUp(top, left, bottom, right, lines, fill);
    }
    void teletype(uint8_t character) override { cells.teletype(character); }
    int windowRows() const override { return rows; }

    CellScreen cells;
    int rows = kScreenRows;
};

struct Terminal {
    explicit Terminal(const TerminalControls& c) : controls(c), painter(c, emulator) { screen.setUpScreen([] {}); }

    void resize(int windowRows, int windowColumns) {
        rows = windowRows;
        columns = windowColumns;
        emulator.resize(rows, columns);
        video.rows = rows;
        followWindowSize(rows, screen, output, pane);
    }
    void received(const std::string& text) {
        output.receivedChars(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        output.receivedLineEnd();
    }
    void monitorLine(const std::string& text) {
        const std::string line = text + "\r";
        monitor.emitChars(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    }
    // Bytes the update sent.
    size_t update() {
        const size_t before = emulator.sent;
        painter.paint(video.cells, rows, columns, false);
        video.cells.clearChanges();
        return emulator.sent - before;
    }
    std::string difference() const {
        return test::firstDifference(emulator, video.cells, rows, columns, controls.colourDepth);
    }
    std::string shown(int row) const {
        std::string s = emulator.text(row, 0, columns < kScreenColumns ? columns : kScreenColumns);
        return s.erase(s.find_last_not_of(' ') + 1);
    }
    // Whether a row of the session window (as the window shows it) holds `text`.
    bool sessionWindowHolds(const std::string& text) const {
        const int top = rows == kScreenRows - 1 ? 1 : kSessionTopRow;
        for (int r = top; r < top + kSessionRows; ++r)
            if (shown(r).find(text) != std::string::npos) return true;
        return false;
    }

    TerminalControls controls;
    CellVideo video;
    MemoryDos dos;
    ScreenImage image;
    Scrollback scrollback;
    DisplayFlags flags;
    LogFile log{dos};
    Screen screen{video, dos, image, scrollback, flags};
    SessionOutput output{screen, scrollback, log};
    MonitorPane pane{screen};
    MonitorOutput monitor{output, pane, image, log};
    Emulator emulator{kScreenRows, kScreenColumns};
    TerminalPainter painter;
    int rows = kScreenRows;
    int columns = kScreenColumns;
};

TEST(PanePainter, EachLayoutStaysOnTheTerminalThroughResizes) {
    struct Size {
        int rows;
        int columns;
    };
    const Size sizes[] = {{25, 80}, {24, 80}, {40, 120}, {25, 80}, {40, 120}, {24, 80}, {40, 120}, {30, 80}, {25, 80}};
    for (const char* type : {"xterm-256color", "tmux-256color", "screen"}) {
        SCOPED_TRACE(type);
        Description description(type);
        if (!description.loaded()) GTEST_SKIP() << "no terminfo entry for " << type;
        Terminal t(description.controls());
        int serial = 0;
        std::string lastSession, lastMonitor;
        for (const Size& size : sizes) {
            const std::string window = std::to_string(size.columns) + "x" + std::to_string(size.rows);
            SCOPED_TRACE(window);
            t.resize(size.rows, size.columns);
            t.update();
            ASSERT_EQ(t.difference(), "") << "after the resize";
            const bool tall = size.rows >= kTallWindowRows;
            // What came before the resize shows in the new layout.
            if (!lastSession.empty()) {
                EXPECT_TRUE(t.sessionWindowHolds(lastSession)) << lastSession;
            }
            if (!lastMonitor.empty()) {
                if (tall) {
                    EXPECT_EQ(t.shown(size.rows - 1), lastMonitor);
                } else {
                    EXPECT_TRUE(t.sessionWindowHolds(lastMonitor)) << lastMonitor;
                }
            }
            for (int k = 0; k < 30; ++k, ++serial) {
                if (k % 2 == 0) {
                    lastSession = "far station line " + std::to_string(serial);
                    t.received(lastSession);
                    t.update();
                } else {
                    lastMonitor = "12:00:00R KB1FOX>K1ABC Port=1 <UI C>: monitor line " + std::to_string(serial);
                    t.monitorLine(lastMonitor);
                    const size_t sent = t.update();
                    // The pane's band scrolled on the terminal, not drawn again.
                    if (tall && k > 1) {
                        EXPECT_LT(sent, 3 * lastMonitor.size()) << "update " << k;
                    }
                }
                ASSERT_EQ(t.difference(), "") << "after update " << k;
            }
            if (tall) {
                EXPECT_EQ(t.emulator.text(kPaneRuleRow, 3, 9), " MONITOR ");
                EXPECT_EQ(t.shown(size.rows - 1), lastMonitor);
                EXPECT_FALSE(t.sessionWindowHolds("monitor line")) << "the session window shows the connection alone";
                EXPECT_EQ(t.shown(kSessionBottomRow), lastSession);
                // The screen stays 80 columns wide, the pane with it.
                for (int r = 0; r < size.rows; ++r)
                    ASSERT_EQ(t.emulator.text(r, kScreenColumns, size.columns - kScreenColumns),
                              std::string(static_cast<size_t>(size.columns - kScreenColumns), ' '))
                        << "row " << r;
            } else {
                EXPECT_TRUE(t.sessionWindowHolds(lastMonitor)) << lastMonitor;
                EXPECT_EQ(t.shown(size.rows - 2), "") << "the input line";
                EXPECT_NE(t.shown(size.rows - 1).find("ESC=DISC"), std::string::npos) << "the status line last";
            }
        }
    }
}

}  // namespace
}  // namespace molt
