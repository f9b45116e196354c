// Terminal input to PC keystrokes: what a character or a curses key code
// from the terminal means as the pair of character code and scan code that a
// PC keyboard gives. Pure functions; the terminal side lives in
// linux_terminal.cpp, the ESC handling in linux_keyboard.cpp.
#pragma once
#include <cstdint>
#include <optional>

#include "terminal/platform/keyboard.h"

namespace molt {

// A character as the terminal sent it. `backspaceByte` is what this
// terminal's Backspace key sends (0x08 or 0x7F, from terminfo): that byte is
// Backspace (0x08), the other of the two is Ctrl-Backspace (0x7F). Nothing for
// characters a PC keyboard cannot type.
std::optional<KeyStroke> keyForCharacter(uint32_t character, uint8_t backspaceByte);

// A curses key code (KEY_F(1), KEY_PPAGE, ...); nothing for keys without a
// PC counterpart here.
std::optional<KeyStroke> keyForCursesKey(int key);

}  // namespace molt
