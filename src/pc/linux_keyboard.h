// The PC keyboard on a terminal: keys from the terminal input as pairs of
// character code and scan code, with a one-key lookahead so that a key can be
// tested for without waiting.
//
// A lone ESC is the ESC key. ESC followed at once by more input is an Alt
// combination or a key sequence the terminal's description does not know,
// and gives no key at all, so no Alt key ever reads as ESC.
#pragma once
#include "pc/keyboard.h"
#include "pc/linux_terminal_input.h"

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
    // True once after readKey() gave a key: what the key did is shown at
    // once, not held with the rest of the screen's changes.
    bool takeKeyRead() {
        const bool read = keyRead_;
        keyRead_ = false;
        return read;
    }

private:
    bool take(bool wait);
    bool followedAtOnce();
    void skipControlSequence(uint32_t introducer);

    TerminalInputSource& input_;
    KeyStroke next_{};
    bool hasNext_ = false;
    bool closed_ = false;
    bool keyRead_ = false;
};

}  // namespace molt
