// Where formatted text goes one character at a time: in the terminal, the
// session output (a CR ends a line); in tests and tools, anything.
#pragma once
#include <cstddef>
#include <cstdint>

namespace molt {

class CharSink {
public:
    virtual ~CharSink() = default;
    virtual void emitChar(uint8_t c) = 0;
    // The same as emitChar for each of them in turn. A sink that can take a
    // run at once (without a call a character) does so.
    virtual void emitChars(const uint8_t* text, size_t count) {
        for (size_t i = 0; i < count; ++i) emitChar(text[i]);
    }
};

}  // namespace molt
