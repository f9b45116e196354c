// The window's title, where the terminal's description gives a way to write
// it: its status line (hs with tsl and fsl), else the xterm title. The text
// goes out through the same printable filter as the screen's cells, so no
// byte of it can act as a control; the title the window had before is put
// back at the end (from the terminal's title stack where it keeps one).
#pragma once
#include <cstddef>
#include <cstdint>

#include "terminal/platform/linux_terminal_painter.h"

namespace molt {

class WindowTitle {
public:
    static constexpr size_t kMostText = 64;

    // Reads the strings from the description curses has loaded; `type` is
    // $TERM (null for none), for a terminal whose description does not say
    // it speaks xterm's controls.
    void describe(const char* type);
    bool canShow() const { return openLength_ != 0; }
    // Names the window `text` (at most kMostText bytes are used); the same
    // text again sends nothing. The first title saves the window's own.
    void show(const uint8_t* text, size_t length, TerminalSink& sink);
    // The window's own title back, once a title was shown; then nothing
    // more is sent.
    void restore(TerminalSink& sink);

private:
    static bool copy(char (&out)[24], uint8_t& length, const char* control);

    char open_[24] = {};
    uint8_t openLength_ = 0;
    char close_[24] = {};
    uint8_t closeLength_ = 0;
    // Put back by popping the title stack, or else by the description's
    // way to clear the status line (dsl).
    bool stack_ = false;
    char clear_[24] = {};
    uint8_t clearLength_ = 0;
    bool shown_ = false;
    bool restored_ = false;
    uint8_t last_[kMostText] = {};
    size_t lastLength_ = 0;
};

}  // namespace molt
