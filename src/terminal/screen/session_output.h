// The output primitives: the only way text reaches the session window. Text
// goes into the output line of the scrollback, is drawn as it comes while the
// live view is shown, and finished lines are committed lazily, going to the
// log while logging is on. What the terminal writes itself (echo, reports,
// monitor lines) is kept from received backspaces; text from the far station
// comes in through the received* operations, which leave it open to them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/format/char_sink.h"
#include "terminal/screen/log_file.h"
#include "terminal/screen/screen.h"
#include "terminal/screen/scrollback.h"

namespace molt {

class SessionOutput : public CharSink {
public:
    SessionOutput(Screen& screen, Scrollback& scrollback, LogFile& log)
        : screen_(screen), scrollback_(scrollback), log_(log) {}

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
    // moved.
    void receivedChars(const uint8_t* text, size_t count);
    void receivedLineEnd();
    bool receivedBackspace();
    void pageBack();
    void pageForward();
    void goLive();

    Scrollback& scrollback() { return scrollback_; }
    // Lines committed so far (and logged, while logging is on), counting on
    // past its top: a change says that what stood on the output line is in.
    uint32_t commits() const { return commits_; }

private:
    void put(uint8_t c);
    void putRun(const uint8_t* text, size_t count);
    void end();
    // What stands on the output line so far is the terminal's own.
    void keep() { scrollback_.keptColumn = scrollback_.outputColumn; }

    Screen& screen_;
    Scrollback& scrollback_;
    LogFile& log_;
    bool reportLine_ = false;  // the output line is a report the switch began with "*** "
    uint32_t commits_ = 0;
};

}  // namespace molt
