// One stream of text into one ring of lines: characters, line ends and
// received backspaces by the rules of the session window (lazy line ends,
// a wrap at 80 columns, the terminal's own text kept from backspaces), drawn
// as it comes while the ring's newest lines are in view, and each finished
// line handed to the log when the lane keeps one. The session window's two
// histories and the monitor pane each take their text through a lane.
#pragma once
#include <cstddef>
#include <cstdint>

#include "terminal/screen/log_file.h"
#include "terminal/screen/screen_image.h"
#include "terminal/screen/scrollback.h"

namespace molt {

// Where a lane's text is drawn: the row of its output line, and the band
// of rows above it that scrolls by a line at each commit. A view that is
// not on the screen draws nothing.
class LineView {
public:
    // The character at the ring's output column, as it comes.
    virtual void drawLiveChar(uint8_t c) = 0;
    virtual void drawLiveRun(uint8_t column, const uint8_t* cells, uint8_t count) = 0;
    virtual void scrollOneLine() = 0;

protected:
    ~LineView() = default;
};

class OutputLane {
public:
    // `log`: null for a lane whose lines are not logged.
    OutputLane(LineRing& ring, LineView& view, const ScreenImage& image, LogFile* log)
        : ring_(ring), view_(view), image_(image), log_(log) {}

    void put(uint8_t c);
    void putRun(const uint8_t* text, size_t count);
    // A CR: the rest of the line in blanks; committed by what follows.
    void end();
    void commitLine();
    // What stands on the output line so far is the terminal's own.
    void keep() { ring_.keptColumn = ring_.outputColumn; }
    // Far-station text, which a line the switch began with "*** " keeps.
    void receivedChars(const uint8_t* text, size_t count);
    bool receivedBackspace();
    // A finished line (ended or full) goes to the log now rather than when
    // the next text commits it, so that the log holds lines in the order
    // they were finished; logging on or off counts as it is now.
    void logFinishedLine();
    // The output line as it stands (at its commit, or at the end of a
    // run), unless its turn came already.
    void logOutputLine();

    LineRing& ring() { return ring_; }
    // Lines committed so far, counting on past its top.
    uint32_t commits() const { return commits_; }

private:
    LineRing& ring_;
    LineView& view_;
    const ScreenImage& image_;
    LogFile* log_;
    bool reportLine_ = false;  // the output line is a report the switch began with "*** "
    bool logged_ = false;      // the output line's turn in the log has come
    uint32_t commits_ = 0;
};

}  // namespace molt
