// What the keyboard reads from a terminal: characters, the terminal's own
// key codes, and the end of input. An interface, so the key logic can be
// driven by a test without a terminal.
#pragma once
#include <cstdint>

namespace molt {

struct TerminalInput {
    enum class Kind : uint8_t {
        None,       // nothing there yet
        Character,  // `value` is a Unicode character (control characters included)
        Key,        // `value` is a curses key code (function and cursor keys)
        Closed,     // the input has gone: end of file or hangup
    };
    Kind kind = Kind::None;
    uint32_t value = 0;
};

class TerminalInputSource {
public:
    virtual ~TerminalInputSource() = default;
    // The next item; without `wait` it returns None at once when nothing is
    // there.
    virtual TerminalInput readInput(bool wait) = 0;
    // The byte this terminal's Backspace key sends, 0x08 or 0x7F.
    virtual uint8_t backspaceByte() = 0;
    // The descriptor that becomes readable when input arrives; -1 for none.
    virtual int inputDescriptor() = 0;
    // True while the screen has to be drawn again (the window changed size).
    virtual bool redrawWaiting() = 0;
};

}  // namespace molt
