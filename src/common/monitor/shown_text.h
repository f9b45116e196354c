// The bytes of a frame's text the monitor shows: every byte but the controls
// other than LF and CR, in order.
#pragma once
#include <cstddef>
#include <cstdint>

namespace molt {

// Stores the shown bytes of text[0, count) from `to` and returns the cell
// after them; `to` has room for count + 16 bytes (whole blocks are stored).
uint8_t* storeShownText(const uint8_t* text, size_t count, uint8_t* to);
// The same without shuffling bytes, as a processor without SSSE3 takes it.
uint8_t* storeShownTextPlain(const uint8_t* text, size_t count, uint8_t* to);

}  // namespace molt
