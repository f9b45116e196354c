// The number parser of the command line's host port and of the F3 port mask.
#pragma once
#include <cstdint>

namespace molt {

// Decimal, or hexadecimal after a leading "$"; ends at the first byte at or
// below the blank. An unexpected byte ends it early with the value reached,
// which the callers use as it comes.
uint16_t parseNumber(const uint8_t* text);

}  // namespace molt
