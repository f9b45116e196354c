// The layouts of the window: the monitor's own pane in a tall window, the
// shared session window in a shorter one exactly as before, the move
// between them, the log's whole lines and the pane's history.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/terminal/screen/pane_fixture.h"

namespace molt {
namespace {

const std::string kFrame = "11:00:01R KB1FOX>K1ABC Port=1 <I C S1 R2>:\rSay hello to the family for me.\r";
const std::string kOther = "11:00:02R W3HF>K3NOD Port=3 <RR R R3>\r";

TEST(MonitorPane, ATallWindowShowsTheMonitorBelowTheStatusLineAndTheConnectionAlone) {
    struct Case {
        int windowRows;
        int paneRows;
    };
    const Case cases[] = {{30, 4}, {40, 14}, {kVideoRows, kPaneMostRows}, {150, kPaneMostRows}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windowRows);
        PaneFixture f(c.windowRows);
        EXPECT_EQ(f.flags.paneRows, c.paneRows);
        f.received("Welcome\rW1BBS> ");
        f.monitorLine(kFrame);
        f.received("R 5\r");
        f.monitorLine(kOther);
        // The prompt and the reply stay one line; no monitor line is there.
        EXPECT_EQ(f.sessionWindow(), "Welcome\nW1BBS> R 5\n");
        EXPECT_EQ(f.row(kPaneRuleRow).substr(0, 13), "\xCD\xCD\xCD MONITOR \xCD");
        EXPECT_EQ(f.video.attribute(kPaneRuleRow, 0), attr::Red);
        const int foot = kPaneTopRow + c.paneRows - 1;
        // The last line ended stays the output line until more text comes.
        EXPECT_EQ(f.row(foot), "11:00:02R W3HF>K3NOD Port=3 <RR R R3>");
        EXPECT_EQ(f.row(foot - 1), "Say hello to the family for me.");
        EXPECT_EQ(f.row(foot - 2), "11:00:01R KB1FOX>K1ABC Port=1 <I C S1 R2>:");
        EXPECT_EQ(f.video.attribute(foot, 0), attr::Yellow) << "drawn as it came";
        EXPECT_EQ(f.video.cursorRow, kInputRow);
        EXPECT_EQ(f.paneLines(), "11:00:01R KB1FOX>K1ABC Port=1 <I C S1 R2>:\nSay hello to the family for me.\n"
                                 "11:00:02R W3HF>K3NOD Port=3 <RR R R3>\n");
    }
}

// Below 30 rows the monitor shares the session window, and the screen gets
// the very calls it got when the monitor wrote into the session output
// itself: nothing is drawn below the screen.
TEST(MonitorPane, AShorterWindowIsDrawnAsBefore) {
    for (const int rows : {24, 25, 29}) {
        SCOPED_TRACE(rows);
        PaneFixture now(rows);
        PaneFixture before(rows);
        for (PaneFixture* f : {&now, &before}) {
            f->received("Welcome\rW1BBS> ");
            f->received("R 5\rMsg 5 from W1XYZ\r");
        }
        for (int i = 0; i < 30; ++i) {
            now.monitorLine(kFrame);
            before.output.emitChars(reinterpret_cast<const uint8_t*>(kFrame.data()), kFrame.size());
            now.received("line " + std::to_string(i) + "\r");
            before.received("line " + std::to_string(i) + "\r");
        }
        EXPECT_EQ(now.flags.paneRows, 0);
        for (int r = 0; r < kVideoRows; ++r)
            for (int c = 0; c < kScreenColumns; ++c) {
                ASSERT_EQ(now.video.cells[r][c].character, before.video.cells[r][c].character) << r << "," << c;
                ASSERT_EQ(now.video.attribute(r, c), before.video.attribute(r, c)) << r << "," << c;
            }
        EXPECT_EQ(now.video.cellWrites, before.video.cellWrites);
        EXPECT_EQ(now.video.cursorMoves, before.video.cursorMoves);
        EXPECT_EQ(now.video.scrolls, before.video.scrolls);
        EXPECT_EQ(now.row(21), "line 29");
        EXPECT_EQ(now.row(20), "Say hello to the family for me.");
    }
}

// The log holds each connection line whole and each monitor line, in the
// order they were finished, whatever the layout.
TEST(MonitorPane, TheLogKeepsEveryLineWholeInTheOrderFinished) {
    struct Step {
        bool monitor;
        std::string text;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string logged;  // at the end of the run
    };
    const Case cases[] = {
        {"a monitor line in the middle of a received line",
         {{false, "W1BBS> "}, {true, "12:00:00R A>B Port=1 <UI C>:\rhello there\r"}, {false, "R 5\rnext"}},
         "12:00:00R A>B Port=1 <UI C>:\r\nhello there\r\nW1BBS> R 5\r\nnext\r\n"},
        {"a line ended before the monitor line comes",
         {{false, "one\r"}, {true, "M1\r"}, {false, "two\r"}, {true, "M2\r"}},
         "one\r\nM1\r\ntwo\r\nM2\r\n"},
        {"a monitor line longer than a row, inside a word",
         {{false, "Forwardi"}, {true, std::string(100, 'm') + "\r"}, {false, "ng schedule\r"}},
         std::string(80, 'm') + "\r\n" + std::string(20, 'm') + "\r\nForwarding schedule\r\n"},
        {"empty lines add nothing", {{true, "M1\r\r\r"}, {false, "\r\r\rtext\r"}}, "M1\r\ntext\r\n"},
    };
    for (const int rows : {25, 40}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(rows) + " rows");
            PaneFixture f(rows);
            f.startLog();
            for (const Step& s : c.steps) {
                if (s.monitor)
                    f.monitorLine(s.text);
                else
                    f.received(s.text);
            }
            f.output.logOutputLine();
            EXPECT_EQ(f.logged(), c.logged);
            f.output.logOutputLine();
            EXPECT_EQ(f.logged(), c.logged) << "the open line is logged once";
        }
    }
}

// A resize shows the other layout with every line: the shared window then
// holds what came in the tall window too, and the pane what came while it
// was not shown.
TEST(MonitorPane, AResizeMovesBetweenTheLayoutsWithoutLosingALine) {
    PaneFixture f(40);
    f.received("A from the far station\r");
    f.monitorLine("M1 heard\r");
    f.resize(25);
    EXPECT_EQ(f.flags.paneRows, 0);
    f.received("B from the far station\r");
    f.monitorLine("M2 heard\r");
    f.received("C");
    EXPECT_EQ(f.sessionWindow(), "A from the far station\nM1 heard\nB from the far station\nM2 heard\nC\n");
    EXPECT_EQ(f.video.attribute(kSessionBottomRow - 4, 0), attr::Cyan) << "drawn whole at the resize";
    EXPECT_EQ(f.video.attribute(kSessionBottomRow - 1, 0), attr::Yellow) << "drawn as it came";
    f.resize(24);
    EXPECT_EQ(f.flags.paneRows, 0);
    f.resize(30);
    EXPECT_EQ(f.sessionWindow(), "A from the far station\nB from the far station\nC\n");
    EXPECT_EQ(f.rows(kPaneTopRow, kPaneTopRow + 3), "M1 heard\nM2 heard\n");
    EXPECT_EQ(f.video.attribute(kPaneTopRow + 2, 0), attr::Cyan);
    f.resize(45);
    EXPECT_EQ(f.flags.paneRows, 45 - kPaneTopRow);
    EXPECT_EQ(f.paneLines(), "M1 heard\nM2 heard\n");
    EXPECT_EQ(f.row(44), "M2 heard") << "the pane's foot is the window's last row";
}

TEST(MonitorPane, F7AndF8PageThroughThePaneHistory) {
    PaneFixture f(30);  // four rows: a page is three lines
    for (int i = 0; i < 500; ++i) f.monitorLine("line " + std::to_string(i) + "\r");
    // Live: the output line, the last line ended, at the foot.
    EXPECT_EQ(f.rows(kPaneTopRow, 29), "line 496\nline 497\nline 498\nline 499\n");
    f.pane.pageBack();
    EXPECT_EQ(f.rows(kPaneTopRow, 29), "line 493\nline 494\nline 495\nline 496\n");
    EXPECT_EQ(f.video.attribute(kPaneTopRow, 0), attr::Yellow);
    const int writes = f.video.cellWrites, scrolls = f.video.scrolls;
    f.monitorLine("line 500\r");
    EXPECT_EQ(f.video.cellWrites, writes) << "new lines are not drawn over the history";
    EXPECT_EQ(f.video.scrolls, scrolls);
    for (int i = 0; i < 200; ++i) f.pane.pageBack();
    // The oldest view: the 400 lines of the ring, the output line among them.
    EXPECT_EQ(f.rows(kPaneTopRow, 29), "line 101\nline 102\nline 103\nline 104\n");
    const int oldest = f.video.cellWrites;
    f.pane.pageBack();
    EXPECT_EQ(f.video.cellWrites, oldest) << "nothing older to show";
    for (int i = 0; i < 200; ++i) f.pane.pageForward();
    EXPECT_EQ(f.rows(kPaneTopRow, 29), "line 497\nline 498\nline 499\nline 500\n");
    EXPECT_EQ(f.video.attribute(kPaneTopRow, 0), attr::Cyan);
    const int live = f.video.cellWrites;
    f.pane.pageForward();
    EXPECT_EQ(f.video.cellWrites, live);
    // Without a pane the keys draw nothing.
    f.resize(25);
    const int shared = f.video.cellWrites;
    f.pane.pageBack();
    EXPECT_EQ(f.video.cellWrites, shared);
    EXPECT_EQ(f.pane.ring().viewBack, 0);
}

}  // namespace
}  // namespace molt
