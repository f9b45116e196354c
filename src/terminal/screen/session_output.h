// The output primitives: the only way text reaches the session window. Text
// goes into the output line of the scrollback, is drawn as it comes while the
// live view is shown, and finished lines are committed lazily. What the
// terminal writes itself (echo, reports, monitor lines) is kept from received
// backspaces; text from the far station comes in through the received*
// operations, which leave it open to them.
//
// The session's text goes into two histories: the one given (the session
// window of a window without the monitor pane, which monitor lines share)
// and one of the connection's text alone (the session window beside the
// pane). Both are always kept, so that a resize shows either whole. The log
// takes the connection's lines, so that a monitor line never cuts one.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/format/char_sink.h"
#include "terminal/screen/log_file.h"
#include "terminal/screen/output_lane.h"
#include "terminal/screen/screen.h"
#include "terminal/screen/scrollback.h"

namespace molt {

class SessionOutput : public CharSink {
public:
    SessionOutput(Screen& screen, Scrollback& scrollback, LogFile& log);
    SessionOutput(const SessionOutput&) = delete;
    SessionOutput& operator=(const SessionOutput&) = delete;

    void putChar(uint8_t c);
    void emitChar(uint8_t c) override;  // CR ends the line
    void emitChars(const uint8_t* text, size_t count) override;
    void endLine();
    void commitLine();
    // Ends the output line if text stands on it unended, so that what
    // follows starts a line of its own.
    void beginLine();

    // Text from the far station: bytes from 0x20 up, a CR, a BS. The
    // backspace moves the column back within received text only, on its own
    // row, and never into a line the switch began with "*** "; true if it
    // moved on the window shown.
    void receivedChars(const uint8_t* text, size_t count);
    void receivedLineEnd();
    bool receivedBackspace();
    // The window shown pages through its own history.
    void pageBack();
    void pageForward();
    void goLive();

    // A monitor line's text, for the history monitor lines share.
    void monitorChars(const uint8_t* text, size_t count);
    // The connection's line goes to the log now if it is finished (before a
    // monitor line that comes after it), and at the end of the run as it
    // stands (LogFile::closeLogFileAfterLine), unless it went already.
    void logFinishedLine() { connection_.logFinishedLine(); }
    void logOutputLine() { connection_.logOutputLine(); }

    Scrollback& scrollback() { return scrollback_; }
    // The history of the connection's text alone.
    Scrollback& connectionScrollback() { return connectionLines_; }
    // Lines of the connection committed so far (and logged, while logging
    // is on), counting on past its top: a change says that what stood on
    // the output line is in.
    uint32_t commits() const { return connection_.commits(); }

private:
    // A history's part of the session window: drawn while the screen shows it.
    class WindowView : public LineView {
    public:
        WindowView(Screen& screen, const Scrollback& lines) : screen_(screen), lines_(lines) {}
        void drawLiveChar(uint8_t c) override;
        void drawLiveRun(uint8_t column, const uint8_t* cells, uint8_t count) override;
        void scrollOneLine() override;

    private:
        Screen& screen_;
        const Scrollback& lines_;
    };

    void keep();

    Screen& screen_;
    Scrollback& scrollback_;
    Scrollback connectionLines_;
    WindowView sharedView_;
    WindowView connectionView_;
    OutputLane shared_;
    OutputLane connection_;
};

}  // namespace molt
