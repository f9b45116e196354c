// Drawing: copies cells from the screen image or the scrollback to the video,
// one cursor setting and one write a cell, one attribute a draw. Every draw
// leaves the hardware cursor on the input line.
#pragma once
#include <cstdint>

#include "terminal/platform/dos.h"
#include "terminal/platform/video.h"
#include "terminal/screen/screen_image.h"
#include "terminal/screen/scrollback.h"

namespace molt {

struct DisplayFlags {
    bool monoMode = false;
    bool screenSuppressed = false;  // set by F10 for the rest of a terminal step
    bool redrawPending = false;     // repaint the session window at the next keyboard step
    uint8_t liveAttribute = attr::Yellow;
    uint8_t inputCursor = 0;        // 0 to 80; the hardware cursor's home on row 23
    uint8_t hostPort = 0;           // named in the window's title
    bool helpShown = false;         // the help stands over the session window
    // The rows of the monitor pane's lines below the status line; 0 while
    // the window is too short for the pane and monitor lines share the
    // session window.
    uint8_t paneRows = 0;
};

enum class OnOffPair { Monitor, Commands };

class Screen {
public:
    Screen(Video& video, Dos& dos, ScreenImage& image, Scrollback& scrollback, DisplayFlags& flags)
        : video_(video), dos_(dos), image_(image), shown_(&scrollback), flags_(flags) {}

    void drawBlock(int row, int column, int count, const uint8_t* cells, uint8_t attribute);
    void drawHeaderRows();
    void drawDateTime();
    void drawBottomRows();
    void drawTimerField();
    void drawSessionWindow(uint8_t attribute);
    void drawLiveWindow();
    // The session window as its view stands: live, or history.
    void redrawSessionWindow();
    // The history the session window shows from now on (drawn at the next
    // redraw): the scrollback given at the start, or another.
    void show(Scrollback& lines) { shown_ = &lines; }
    bool shows(const Scrollback& lines) const { return shown_ == &lines; }
    Scrollback& shownScrollback() { return *shown_; }
    void drawLiveChar(uint8_t c);
    // The cells of the output line from `column` on, as drawLiveChar would
    // draw them one by one.
    void drawLiveRun(uint8_t column, const uint8_t* cells, uint8_t count);
    void placeInputCursor();
    // The window's title: "moltterm" and the host port, then the header's
    // callsign field while it names a far station.
    void drawTitle();
    // The help over the session window (F9), which holds the window's
    // drawing back until hideHelp draws the window again as it stands.
    void showHelp();
    void hideHelp();
    void writeOnOffCells(uint8_t value, OnOffPair pair);
    // The one-line scroll of the session window when a line is committed.
    void scrollSessionWindow();
    // The first screen: colours, date and time, then (after the log has been
    // opened by `openLog`) the header, the bottom rows and a cleared window.
    template <typename OpenLog>
    void setUpScreen(OpenLog&& openLog) {
        beginSetUp();
        openLog();
        finishSetUp();
    }

    Video& video() { return video_; }
    DisplayFlags& flags() { return flags_; }
    ScreenImage& image() { return image_; }

private:
    void beginSetUp();
    void finishSetUp();
    void drawCells(int& row, int& column, int count, const uint8_t* cells, uint8_t attribute);
    // Drawing of the session window goes on only while nothing stands over it.
    bool sessionWindowHidden() const { return flags_.screenSuppressed || flags_.helpShown; }

    Video& video_;
    Dos& dos_;
    ScreenImage& image_;
    Scrollback* shown_;
    DisplayFlags& flags_;
};

}  // namespace molt
