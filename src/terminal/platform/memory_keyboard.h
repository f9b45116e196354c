// A keyboard for tests: keys typed in advance, taken in order.
#pragma once
#include <deque>

#include "terminal/platform/keyboard.h"

namespace molt {

class MemoryKeyboard : public Keyboard {
public:
    void type(uint8_t code, uint8_t scan = 0) { keys.push_back({code, scan}); }
    void typeText(const char* text) {
        while (*text) type(static_cast<uint8_t>(*text++));
    }
    void typeExtended(uint8_t scan) { type(0, scan); }

    bool keyWaiting() override { return !keys.empty(); }
    // Reading past the typed keys gives Enter, so a test can never hang.
    KeyStroke readKey() override {
        ++reads;
        if (keys.empty()) return {0x0D, scan::Enter};
        const KeyStroke k = keys.front();
        keys.pop_front();
        return k;
    }

    std::deque<KeyStroke> keys;
    int reads = 0;
};

}  // namespace molt
