// Where formatted text goes one character at a time: in the terminal, the
// session output (a CR ends a line); in tests and tools, anything.
#pragma once
#include <cstdint>

namespace molt {

class CharSink {
public:
    virtual ~CharSink() = default;
    virtual void emitChar(uint8_t c) = 0;
};

}  // namespace molt
