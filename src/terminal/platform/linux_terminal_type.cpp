// Reading the terminfo entry on its own. <term.h> names its capabilities as
// macros (bell, lines, columns...), so it is kept to this file.
#include "terminal/platform/linux_terminal_type.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

namespace molt {

TerminalType terminalType() {
    int failure = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &failure) != OK) return TerminalType::Unknown;
    const char* move = tigetstr("cup");
    const bool places = move != nullptr && move != reinterpret_cast<const char*>(-1) && *move != '\0';
    del_curterm(cur_term);
    return places ? TerminalType::Addressable : TerminalType::CannotPlace;
}

}  // namespace molt
