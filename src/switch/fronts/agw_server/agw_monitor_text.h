// A monitored frame as an AGW client reads it in a U, I, S or T frame: one
// line naming the radio port, the route, the frame's kind, sequence numbers,
// PID, length and poll/final bit and the time, then for I and UI frames the
// information as it came, and a CR:
//
//    1:Fm W2BBB To W1AAA Via W3DIG* <I S2 R5 pid=F0 Len=5 P=0 >[14:03:27]\rhello\r
//
// The poll/final field is named for the frame's role as its C bits give it:
// P= a command, F= a response, PF= a version 1 frame (both bits alike).
// The station's own transmissions are T frames, whatever their kind; a
// client rebuilds the frame from this text, so every field it needs is here.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kvx {

struct AgwMonitorText {
    char kind = 0;       // 'I', 'S', 'U' or 'T'; 0 when the frame cannot be read
    size_t length = 0;   // of the text in the caller's buffer
};

constexpr size_t kAgwMonitorTextSize = 512;  // the line, at most 256 bytes of information, the CR, the NUL

// `radioPort` counts from 1, as the text shows it; `clock` is "HH:MM:SS".
AgwMonitorText agwMonitorText(const uint8_t* frame, size_t length, uint8_t radioPort, bool sent, const char* clock,
                              uint8_t (&out)[kAgwMonitorTextSize]);

}  // namespace kvx
