// The PC keyboard: every key arrives as a character code and a scan code.
// Keys without a character (function and cursor keys) have code 0.
#pragma once
#include <cstdint>

namespace molt {

struct KeyStroke {
    uint8_t code = 0;
    uint8_t scan = 0;
};

namespace scan {
constexpr uint8_t F1 = 0x3B, F2 = 0x3C, F3 = 0x3D, F4 = 0x3E, F5 = 0x3F, F6 = 0x40,
                  F7 = 0x41, F8 = 0x42, F9 = 0x43, F10 = 0x44;
constexpr uint8_t Home = 0x47, Up = 0x48, PgUp = 0x49, Left = 0x4B, Right = 0x4D,
                  End = 0x4F, Down = 0x50, PgDn = 0x51, Ins = 0x52, Del = 0x53;
constexpr uint8_t Esc = 0x01, Backspace = 0x0E, Enter = 0x1C;
}  // namespace scan

class Keyboard {
public:
    virtual ~Keyboard() = default;
    // True when a key is waiting; never waits and never takes the key.
    virtual bool keyWaiting() = 0;
    // Takes the next key, waiting for one if none is there.
    virtual KeyStroke readKey() = 0;
    // True once the keyboard can deliver no more keys (its input has gone).
    virtual bool closed() { return false; }
};

}  // namespace molt
