// The station's own transmissions reach an AGW client only as monitor text
// ('T' frames), never as raw frames. This rebuilds the AX.25 frame from such
// a text, so the monitor can show the station's own frames like heard ones:
//
//   " 1:Fm W1AAA To W2BBB Via W3DIG <I S0 R0 pid=0xF0 Len=9 P=0 >[08:28:29]\r"
//   followed by the Len bytes of information, then "\r\0".
//
// What the text cannot carry, and how it is filled in:
// - The C/R bits: inferred from the name of the poll/final field. "P=" is a
//   command (destination C set, source C clear), "F=" a response (the other
//   way round), "PF=" (version 1 or a UI frame sent through the engine) has
//   both set.
// - The has-been-repeated bits of the digipeaters: clear, unless a call is
//   marked with '*' (a frame sent by the station itself has not been
//   repeated yet).
// - The modulus: the control field is always rebuilt as one byte (modulo 8);
//   on a modulo-128 link the sequence numbers are shown modulo 8.
// - The information of frames other than I and UI (XID, TEST) and the three
//   bytes of an FRMR are not rebuilt; those frames end with the control byte.
// - The time in brackets is ignored: the record is stamped at receipt.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kvx {

// Writes the frame (addresses, control, PID, information; no FCS) into
// `frame` and returns its length; 0 when the text is not a frame description
// this understands, or the frame would not fit `capacity`.
size_t rebuildOwnFrame(const uint8_t* text, size_t length, uint8_t* frame, size_t capacity);

}  // namespace kvx
