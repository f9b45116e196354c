// The help shown over the session window by F9: the keys and how to leave,
// in a frame of the session window's size. Only the terminal's own text.
#pragma once
#include <cstdint>

#include "terminal/screen/scrollback.h"

namespace molt {

// The cells of row `index` (0 at the top) of the help, of kSessionRows.
void helpRow(int index, uint8_t (&cells)[kLineCells]);

}  // namespace molt
