// The PC keyboard on a terminal: keys from the terminal input as pairs of
// character code and scan code, with a one-key lookahead so that a key can be
// tested for without waiting.
//
// A lone ESC is the ESC key. ESC followed at once by more input is an Alt
// combination or a key sequence the terminal's description does not know,
// and gives no key at all, so no Alt key ever reads as ESC.
#pragma once
#include "terminal/platform/keyboard.h"
#include "terminal/platform/linux_terminal_input.h"

namespace molt {

class LinuxKeyboard : public Keyboard {
public:
    explicit LinuxKeyboard(TerminalInputSource& input) : input_(input) {}

    bool keyWaiting() override;
    // Waits for a key. Once the input has gone it gives Enter, so that a wait
    // for keys always ends; closed() then tells the caller to stop.
    KeyStroke readKey() override;
    bool closed() override;

    // The descriptor to wait on for keys; -1 when there is none.
    int fd() { return input_.inputDescriptor(); }
    // For the time slice: true when there is work from the terminal now, a
    // key taken in or a screen to draw again.
    bool inputReady() { return keyWaiting() || input_.redrawWaiting(); }
    // For the wait between passes. Once the terminal input has answered that
    // nothing is typed, it holds nothing of its own any more: whatever is
    // typed next arrives on fd(), which the wait watches, so asking again
    // before the wait has seen fd() readable would only cost a system call.
    // From holdQuiet() on, looks that do not wait answer "none" without
    // asking, as long as the last answer was "none" and there is an fd();
    // lookAgain() ends that, for a wait that saw input (or the end of it) or
    // did not watch for it. readKey() still waits for a key.
    void holdQuiet() { quiet_ = lastLookEmpty_ && fd() >= 0; }
    void lookAgain() { quiet_ = false; }
    // True once after readKey() gave a key: what the key did is shown at
    // once, not held with the rest of the screen's changes.
    bool takeKeyRead() {
        const bool read = keyRead_;
        keyRead_ = false;
        return read;
    }

private:
    bool take(bool wait);
    TerminalInput next(bool wait);
    bool followedAtOnce();
    void skipControlSequence(uint32_t introducer);

    TerminalInputSource& input_;
    KeyStroke next_{};
    bool hasNext_ = false;
    bool closed_ = false;
    bool keyRead_ = false;
    bool lastLookEmpty_ = false;  // the terminal input's last answer was "none"
    bool quiet_ = false;          // and looks without waiting need not ask it
};

}  // namespace molt
