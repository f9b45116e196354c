#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/terminal/screen/screen_fixture.h"

namespace molt {
namespace {

struct SessionOutputTest : ::testing::Test, ScreenFixture {};

TEST_F(SessionOutputTest, LineEndsAreLazy) {
    // What CRs after "abc" leave: the lines committed above the output line,
    // the output line itself, and the column.
    struct Case {
        const char* name;
        std::string input;
        std::string above2, above1, output;
        int column;
    };
    const Case cases[] = {
        {"CR", "abc\r", "", "", "abc", 80},
        {"CR then text", "abc\rde", "", "abc", "de", 2},
        {"CR CR", "abc\r\r", "", "abc", "", 0},
        {"CR CR then text", "abc\r\rde", "", "abc", "de", 2},
        {"CR CR CR", "abc\r\r\r", "abc", "", "", 0},
        {"CR CR CR then text", "abc\r\r\rde", "abc", "", "de", 2},
    };
    for (const Case& c : cases) {
        ScreenFixture f;
        f.write(c.input);
        EXPECT_EQ(f.line(177), padded(c.above2)) << c.name;
        EXPECT_EQ(f.line(178), padded(c.above1)) << c.name;
        EXPECT_EQ(f.line(179), padded(c.output)) << c.name;
        EXPECT_EQ(f.scrollback.outputColumn, c.column) << c.name;
    }
}

TEST_F(SessionOutputTest, LongTextWrapsAtEightyColumns) {
    write(std::string(80, 'x'));
    EXPECT_EQ(scrollback.outputColumn, 80);
    EXPECT_EQ(line(178), padded(""));
    write("y");
    EXPECT_EQ(line(178), std::string(80, 'x'));
    EXPECT_EQ(line(179), padded("y"));
    ScreenFixture exact;
    exact.write(std::string(80, 'x') + "\rz");
    EXPECT_EQ(exact.line(178), std::string(80, 'x'));
    EXPECT_EQ(exact.line(179), padded("z"));
}

TEST_F(SessionOutputTest, CtrlZBecomesBlankOtherBytesAreStored) {
    output.putChar(0x1A);
    output.emitChar(0x0A);
    output.putChar(0x07);
    EXPECT_EQ(line(179).substr(0, 3), std::string(" \x0A\x07"));
    EXPECT_EQ(video.cells[21][1].character, 0x0A);
}

TEST_F(SessionOutputTest, LiveViewDrawsEachCharacterAndScrollsOnCommit) {
    write("hi");
    EXPECT_EQ(video.text(21, 0, 2), "hi");
    EXPECT_EQ(video.attribute(21, 0), attr::Yellow);
    EXPECT_EQ(video.cursorRow, 23);
    write("\rnext");
    EXPECT_EQ(video.scrolls, 1);
    EXPECT_EQ(video.text(20, 0, 2), "hi");
    EXPECT_EQ(video.text(21, 0, 4), "next");
    EXPECT_EQ(video.attribute(21, 10), attr::Green);  // opened by the scroll
}

TEST_F(SessionOutputTest, HistoryViewLeavesTheScreenAlone) {
    for (int i = 0; i < 40; ++i) write("line " + std::to_string(i) + "\r");
    output.pageBack();
    EXPECT_EQ(scrollback.viewTop, 145);
    EXPECT_EQ(video.attribute(2, 0), attr::Yellow);
    const std::string top = video.text(2);
    const int writes = video.cellWrites, scrolls = video.scrolls;
    write("more\rtext\r");
    EXPECT_EQ(video.cellWrites, writes);
    EXPECT_EQ(video.scrolls, scrolls);
    EXPECT_EQ(video.text(2), top);
    // Two lines were committed beneath the view: the same view now holds newer text.
    output.pageForward();
    output.pageBack();
    EXPECT_EQ(video.text(2), line(145));
    EXPECT_NE(video.text(2), top);
    output.goLive();
    EXPECT_EQ(scrollback.viewTop, kLiveViewTop);
    EXPECT_EQ(video.attribute(21, 0), attr::Cyan);
    EXPECT_EQ(video.text(20, 0, 4), "more");
}

TEST_F(SessionOutputTest, PagingStopsAtItsEnds) {
    int draws = 0;
    for (int i = 0; i < 12; ++i) {
        const int before = video.cellWrites;
        output.pageBack();
        if (video.cellWrites != before) ++draws;
    }
    EXPECT_EQ(draws, 10);
    EXPECT_EQ(scrollback.viewTop, kOldestViewTop);
    for (int i = 0; i < 9; ++i) output.pageForward();
    EXPECT_EQ(scrollback.viewTop, 145);
    EXPECT_EQ(video.attribute(2, 0), attr::Yellow);
    output.pageForward();
    EXPECT_EQ(scrollback.viewTop, kLiveViewTop);
    EXPECT_EQ(video.attribute(2, 0), attr::Cyan);
    const int writes = video.cellWrites;
    output.pageForward();
    output.goLive();
    EXPECT_EQ(video.cellWrites, writes);
}

TEST_F(SessionOutputTest, CommittedLinesGoToTheLogWhileLoggingIsOn) {
    ASSERT_TRUE(log.openLogFile(reinterpret_cast<const uint8_t*>("09/03/24  14:05:07")));
    const std::string stamp = "09/03/24  14:05:07\r\n";
    write("before\r");
    image.toggleLogging();  // on before the commit: the line is logged
    write("x\r");
    write("\r\r");          // an empty line: nothing logged
    image.toggleLogging();
    write("off\r");
    image.toggleLogging();
    image.toggleLogging();
    write("tail");
    EXPECT_EQ(dos.contents("MOLTLOG.XXX"), stamp + "before\r\nx\r\n");
}

TEST_F(SessionOutputTest, RunsGiveWhatCharactersOneByOneGive) {
    // The same text a character at a time and in runs: the same cells and
    // cursor on the video, the same history, column and log. In the live
    // view, in the history view (nothing drawn) and with the screen held.
    const std::string text = "first line\r" + std::string(100, 'w') + "\r\r" + "a\x1A" "b\r" +
                             std::string(79, 'q') + "\rlast";
    enum class View { Live, History, Suppressed };
    for (const View view : {View::Live, View::History, View::Suppressed}) {
        for (const size_t piece : {size_t{0}, size_t{1}, size_t{5}, size_t{80}}) {
            SCOPED_TRACE("view " + std::to_string(static_cast<int>(view)) + ", runs of " + std::to_string(piece));
            ScreenFixture one, runs;
            for (ScreenFixture* f : {&one, &runs}) {
                f->image.toggleLogging();
                f->log.openLogFile(f->image.header);
                if (view == View::History) f->scrollback.viewTop = kLiveViewTop - kPageLines;
                if (view == View::Suppressed) f->flags.screenSuppressed = true;
            }
            one.write(text);
            const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
            const size_t step = piece == 0 ? text.size() : piece;
            for (size_t at = 0; at < text.size(); at += step)
                runs.output.emitChars(bytes + at, std::min(step, text.size() - at));
            runs.output.emitChar('\r');
            one.output.emitChar('\r');
            for (int r = 0; r < kScreenRows; ++r)
                for (int c = 0; c < kScreenColumns; ++c) {
                    ASSERT_EQ(runs.video.cells[r][c].character, one.video.cells[r][c].character) << r << "," << c;
                    ASSERT_EQ(runs.video.attribute(r, c), one.video.attribute(r, c)) << r << "," << c;
                }
            EXPECT_EQ(runs.video.cursorRow, one.video.cursorRow);
            EXPECT_EQ(runs.video.cursorColumn, one.video.cursorColumn);
            EXPECT_EQ(runs.video.cellWrites, one.video.cellWrites);
            for (int i = 0; i < kScrollbackLines; ++i) ASSERT_EQ(runs.line(i), one.line(i)) << i;
            EXPECT_EQ(runs.scrollback.outputColumn, one.scrollback.outputColumn);
            EXPECT_EQ(runs.dos.contents("MOLTLOG.XXX"), one.dos.contents("MOLTLOG.XXX"));
        }
    }
}

}  // namespace
}  // namespace molt
