// The header's date and time text, "DD/MM/YY  HH:MM:SS", read anew from the
// clock at every refresh: the date first, then the time.
#pragma once
#include <cstdint>

#include "terminal/platform/dos.h"

namespace molt {

void refreshDateTime(Dos& dos, uint8_t field[18]);

}  // namespace molt
