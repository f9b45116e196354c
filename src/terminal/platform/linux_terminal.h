// The controlling terminal, shared by the video and keyboard services: one
// curses screen on standard input and output (for the modes, the keys and
// the description), taken over on first use and given back by end(); the
// video's painter writes the screen to it. It keeps to the normal screen
// (no alternate screen), so what the program showed last stays visible
// after it ends, with the shell prompt below it.
#pragma once
#include <signal.h>

#include <cstdint>

#include "terminal/platform/linux_terminal_input.h"
#include "terminal/platform/linux_terminal_painter.h"
#include "terminal/platform/linux_text_style.h"
#include "terminal/platform/linux_window_title.h"

struct screen;  // the curses SCREEN

namespace molt {

// What is shown on the terminal and may be holding changes back (the video,
// while a flood of output lasts): brought up to date before the terminal is
// given back, so the screen keeps the last of what the program drew.
class HeldDisplay {
public:
    virtual void flush() = 0;

protected:
    ~HeldDisplay() = default;
};

class LinuxTerminal : public TerminalInputSource, public TerminalSink {
public:
    LinuxTerminal() = default;
    ~LinuxTerminal() override;
    LinuxTerminal(const LinuxTerminal&) = delete;
    LinuxTerminal& operator=(const LinuxTerminal&) = delete;

    // Takes over the terminal the first time; later calls report whether it
    // is running. False when standard input and output are not a terminal,
    // its type is unknown or it cannot place the cursor (TERM=dumb); the
    // cause goes to standard error, once. A refused start writes nothing to
    // the terminal and leaves its modes alone.
    bool start();
    // Restores the terminal modes and leaves the cursor on the line below
    // the text screen. Safe to call more than once; nothing restarts after.
    void end();
    // The display end() brings up to date first; null for none.
    void holdDisplay(HeldDisplay* display) { display_ = display; }
    bool running() const { return state_ == State::Running; }

    // Sounds the terminal's bell.
    void bell();
    // Names the window, where the terminal has a title (see WindowTitle);
    // end() puts its own title back.
    void showTitle(const uint8_t* text, size_t length) {
        if (running()) title_.show(text, length, *this);
    }
    // True once after the window changed size, or the program was continued
    // after a stop: the whole screen must be drawn.
    bool takeRedraw();
    // What drawing needs of the terminal's description; only while running.
    TerminalControls controls() const;
    void windowSize(int& rows, int& columns) const;
    // Writes screen output to the terminal, all of it; output the terminal
    // refuses is dropped (the screen is drawn whole again next time).
    void send(const char* bytes, size_t count) override;

    TerminalInput readInput(bool wait) override;
    uint8_t backspaceByte() override { return backspaceByte_; }
    int inputDescriptor() override;
    bool redrawWaiting() override;

private:
    enum class State : uint8_t { Idle, Running, Failed, Ended };
    bool canDrawScreen();
    static void reportUnknownType();
    void leaveAlternateScreen();
    void passSingleByteKeys();
    bool inputHungUp() const;

    State state_ = State::Idle;
    ::screen* screen_ = nullptr;
    bool unicode_ = false;
    ColourDepth colourDepth_ = ColourDepth::None;
    uint8_t backspaceByte_ = 0x7F;
    bool waiting_ = false;
    bool redrawWaiting_ = false;
    // CLOCK_MONOTONIC microseconds of the last look for a hangup, and of the
    // last look that found nothing typed.
    long long lastHangUpCheck_ = -1'000'000'000;
    long long lastNothing_ = -1'000'000'000;
    HeldDisplay* display_ = nullptr;
    WindowTitle title_;
    // The window's size as curses last told it: at the start, and with each
    // resize it reports.
    int rows_ = 0;
    int columns_ = 0;
    bool catchesContinue_ = false;
    struct sigaction previousContinue_ {};
};

}  // namespace molt
