#include <gtest/gtest.h>

#include <cstring>

#include "tests/terminal/screen/screen_fixture.h"

namespace molt {
namespace {

struct ScreenDraw : ::testing::Test, ScreenFixture {
    void SetUp() override {
        dos.date = {2024, 3, 9};
        dos.time = {14, 5, 7, 0};
    }
};

TEST_F(ScreenDraw, FirstScreenShowsTheFixedRowsInRed) {
    bool logOpenedBeforeDrawing = false;
    screen.setUpScreen([&] { logOpenedBeforeDrawing = video.cellWrites == 0; });
    EXPECT_TRUE(logOpenedBeforeDrawing);
    EXPECT_EQ(video.text(0, 0, 19), "ZELKA PACKET SYSTEM");
    EXPECT_EQ(video.text(0, 62, 18), "09/03/24  14:05:07");
    EXPECT_EQ(video.cells[0][60].character, 0x00);
    EXPECT_EQ(video.text(1), std::string(80, '\xCD'));
    EXPECT_EQ(video.text(22), std::string(80, '\xCD'));
    EXPECT_EQ(video.text(24, 4, 75),
              "ESC=DISC  F1=MON-OFF  F2=MCOM-ON   F3=MMASK-FFFF      LAST 00:00 THIS 00:00");
    for (int row : {0, 1, 22, 23, 24})
        for (int col = 0; col < (row == 24 ? 79 : 80); ++col) ASSERT_EQ(video.attribute(row, col), attr::Red) << row << "," << col;
    // Row 24 column 79 keeps what the screen held before.
    EXPECT_EQ(video.attribute(24, 79), 0x07);
    for (int row = 2; row <= 21; ++row) EXPECT_EQ(video.attribute(row, 0), attr::Green);
    EXPECT_EQ(video.cursorRow, 23);
    EXPECT_EQ(video.cursorColumn, 0);
    EXPECT_EQ(flags.liveAttribute, attr::Yellow);
}

TEST_F(ScreenDraw, MonochromeDrawsBlocksGreyAndLiveTextWhite) {
    flags.monoMode = true;
    screen.setUpScreen([] {});
    EXPECT_EQ(video.attribute(0, 0), attr::LightGrey);
    EXPECT_EQ(video.attribute(24, 60), attr::LightGrey);
    EXPECT_EQ(video.attribute(5, 0), attr::Green);  // cleared rows keep their fill
    EXPECT_EQ(flags.liveAttribute, attr::White);
    screen.drawTimerField();
    EXPECT_EQ(video.attribute(24, 60), attr::LightGrey);
    output.putChar('x');
    EXPECT_EQ(video.attribute(21, 0), attr::White);
}

TEST_F(ScreenDraw, DateTimeRunsIntoRowOne) {
    video.cells[1][2] = {'?', 0x07};
    screen.drawDateTime();
    EXPECT_EQ(video.text(0, 62, 18), "09/03/24  14:05:07");
    EXPECT_EQ(video.attribute(1, 0), attr::Red);
    EXPECT_EQ(video.attribute(1, 1), attr::Red);
    EXPECT_EQ(video.cells[1][2].character, '?');
    EXPECT_EQ(video.cellWrites, 20);
}

TEST_F(ScreenDraw, TimerFieldIsYellowUntilTheBottomRowsAreDrawn) {
    screen.drawTimerField();
    EXPECT_EQ(video.text(24, 58, 21), "LAST 00:00 THIS 00:00");
    EXPECT_EQ(video.attribute(24, 58), attr::Yellow);
    EXPECT_EQ(video.attribute(24, 78), attr::Yellow);
    EXPECT_EQ(video.attribute(24, 57), 0x07);
    screen.drawBottomRows();
    EXPECT_EQ(video.attribute(24, 58), attr::Red);
}

TEST_F(ScreenDraw, OverflowPositionShowsAtTheStartOfTheStatusLine) {
    image.bottom[cell::kStatusLine] = 'Q';
    flags.inputCursor = 80;
    screen.drawBottomRows();
    EXPECT_EQ(video.cells[24][0].character, 'Q');
    EXPECT_EQ(video.cursorRow, 23);
    EXPECT_EQ(video.cursorColumn, 80);
}

TEST_F(ScreenDraw, OnOffCellsFollowBitZero) {
    screen.writeOnOffCells(1, OnOffPair::Monitor);
    EXPECT_EQ(video.text(24, 14, 10), "F1=MON-ON ");
    screen.writeOnOffCells(0, OnOffPair::Commands);
    EXPECT_EQ(video.text(24, 26, 10), "F2=MCOM-OF");
    EXPECT_EQ(video.text(24, 35, 2), "FF");
    screen.writeOnOffCells(0, OnOffPair::Monitor);
    EXPECT_EQ(video.text(24, 14, 10), "F1=MON-OFF");
}

TEST_F(ScreenDraw, SuppressedScreenDrawsNothingAndKeepsTheCursor) {
    flags.screenSuppressed = true;
    video.setCursor(3, 4);
    const int moves = video.cursorMoves;
    screen.drawHeaderRows();
    screen.drawBottomRows();
    screen.drawSessionWindow(attr::Yellow);
    screen.drawLiveChar('x');
    screen.placeInputCursor();
    screen.scrollSessionWindow();
    EXPECT_EQ(video.cellWrites, 0);
    EXPECT_EQ(video.scrolls, 0);
    EXPECT_EQ(video.cursorMoves, moves);
}

TEST_F(ScreenDraw, LogFlagShowsInTheHeader) {
    image.toggleLogging();
    EXPECT_TRUE(image.loggingOn());
    screen.drawHeaderRows();
    EXPECT_EQ(video.cells[0][60].character, 'L');
    image.toggleLogging();
    EXPECT_FALSE(image.loggingOn());
    EXPECT_EQ(image.header[cell::kLogFlag], 0x00);
}

// The window's title names the host port, and the far station while the
// header's callsign field holds one (its blanks cut off).
TEST_F(ScreenDraw, TitleNamesTheHostPortAndTheFarStation) {
    struct Case {
        uint8_t port;
        const char* callsign;  // the field's ten cells
        const char* title;
    };
    const Case cases[] = {
        {1, "          ", "moltterm 1"},
        {12, "W1BBS     ", "moltterm 12 W1BBS"},
        {64, "KB1FOX-15 ", "moltterm 64 KB1FOX-15"},
        {9, "AB1CDEFGHI", "moltterm 9 AB1CDEFGHI"},
    };
    for (const Case& c : cases) {
        flags.hostPort = c.port;
        std::memcpy(image.header + cell::kCallsign, c.callsign, cell::kCallsignLength);
        screen.drawTitle();
        EXPECT_EQ(video.title, c.title);
    }
    const int before = video.titles;
    screen.setUpScreen([] { return true; });
    EXPECT_EQ(video.titles, before + 1) << "the first screen names the window";
}

}  // namespace
}  // namespace molt
