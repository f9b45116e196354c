// What the terminal's description says, read before curses takes the
// terminal over: curses changes the terminal's modes as it starts, and a
// terminal that cannot be used is refused with those left alone.
#pragma once

namespace molt {

enum class TerminalType : unsigned char {
    Unknown,        // no terminfo entry for $TERM
    CannotPlace,    // no cursor addressing (TERM=dumb, a printing terminal)
    Addressable,
};

// The type of the terminal on standard output, as $TERM names it.
TerminalType terminalType();

}  // namespace molt
