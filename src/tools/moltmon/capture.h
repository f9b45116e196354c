// What the capture readers hand on: every frame (or record) they find, with
// what the capture itself says of its port and time, and every piece they
// have to skip as malformed, with where it stands in the input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/format/format.h"

namespace moltmon {

// A byte named in a reason for skipping, "0x1B": never the byte itself,
// since the reason goes to the operator's terminal.
inline std::string hexByteText(uint8_t byte) {
    uint8_t digits[2];
    molt::storeHexByte(byte, digits);
    return std::string("0x") + static_cast<char>(digits[0]) + static_cast<char>(digits[1]);
}

struct CapturedFrame {
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    uint8_t port = 0;      // from a KISS command byte or the capture's interface; 0 when the capture does not say
    bool sent = false;     // the capture says this station sent it
    bool hasTime = false;  // the capture stamped it
    uint32_t ticks = 0;    // timer ticks since midnight, when hasTime
    bool inInput = false;  // the bytes are the input's own and stay valid to its end
};

// A place in the input: a byte offset in binary captures, a line in text.
struct Position {
    const char* unit;  // "byte" or "line"
    size_t value;
};

// Where the reasons for passing frames over go.
class Reasons {
public:
    virtual ~Reasons() = default;
    virtual void skipped(Position at, const std::string& why) = 0;
};

class CaptureHandler {
public:
    virtual ~CaptureHandler() = default;
    virtual void frame(const CapturedFrame& frame, Position at) = 0;
    virtual void skipped(Position at, const std::string& why) = 0;
};

}  // namespace moltmon
