// KISS framing, the byte stream between a host and a KISS TNC (hardware on
// a serial line or a software TNC's TCP port): each frame is FEND, a command
// byte (high nibble the TNC port, low nibble the command, 0 for a data
// frame), the data, FEND; FEND and FESC inside are sent as FESC TFEND and
// FESC TFESC. The decoder takes the stream in pieces of any size, as reads
// deliver them, and never trusts it: bytes before the first FEND, a frame
// longer than the longest radio frame, or a bad escape are counted and
// passed over, never stored past the buffer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/ax25/ax25_vocabulary.h"

namespace kvx::kiss {

constexpr uint8_t kFend = 0xC0;
constexpr uint8_t kFesc = 0xDB;
constexpr uint8_t kTfend = 0xDC;
constexpr uint8_t kTfesc = 0xDD;

enum class Command : uint8_t { Data = 0, TxDelay = 1, Persist = 2, SlotTime = 3, TxTail = 4, FullDuplex = 5 };

constexpr uint8_t commandByte(uint8_t kissPort, Command command) {
    return static_cast<uint8_t>((kissPort & 0x0F) << 4 | static_cast<uint8_t>(command));
}

// The most a frame of `length` bytes takes on the wire.
constexpr size_t encodedSizeMax(size_t length) { return 2 * (length + 1) + 2; }

// Writes FEND, the command byte, the data and FEND, escaped. Returns the
// bytes written, 0 when `capacity` is too small.
size_t encodeFrame(uint8_t command, const uint8_t* data, size_t length, uint8_t* out, size_t capacity);

enum class SkipReason {
    StrayBytes,  // before the first FEND: the end of a frame whose start is missing
    Oversize,    // longer than the longest radio frame
    BadEscape,   // FESC followed by something else
    Unended,     // a frame begun when finish() was called
};

struct SkippedBytes {
    SkipReason reason;
    uint64_t at;        // stream offset: the first stray byte, the frame's command byte, or the FESC
    uint64_t length;    // stray bytes, or the frame's length after its command byte
    uint8_t afterFesc;  // the byte after a bad FESC (FEND when the frame ended there)
};

class FrameHandler {
public:
    virtual ~FrameHandler() = default;
    // One frame: its command byte and what followed it. Data frames and TNC
    // parameter frames alike; the caller looks at the command.
    virtual void kissFrame(uint8_t command, const uint8_t* data, size_t length) = 0;
    // What was passed over, as it is passed over, for a reader that names
    // it (the link only counts).
    virtual void kissSkipped(const SkippedBytes& skipped) { (void)skipped; }
};

struct DecoderCounts {
    uint64_t frames = 0;        // handed on
    uint64_t oversize = 0;      // longer than the longest radio frame
    uint64_t badEscapes = 0;    // FESC followed by something else
    uint64_t strayBytes = 0;    // outside any frame
};

class Decoder {
public:
    // The longest frame taken: the longest radio frame, whole.
    static constexpr size_t kMaxFrame = molt::ax25::kMaxRadioFrame;

    void feed(const uint8_t* data, size_t length, FrameHandler& handler);
    // The stream has ended: stray bytes or a frame still open are reported
    // as skipped, and the decoder starts over.
    void finish(FrameHandler& handler);
    // Forget a frame begun: the stream it came from is gone.
    void reset();
    // During kissFrame: the stream offset of the frame's command byte.
    uint64_t frameStart() const { return frameStart_; }
    const DecoderCounts& counts() const { return counts_; }

private:
    void endFrame(FrameHandler& handler);
    void store(uint8_t b);
    void badEscape(uint8_t after, FrameHandler& handler);
    void reportStray(FrameHandler& handler);

    enum class State { Hunting, InFrame, Escaped };
    State state_ = State::Hunting;
    bool spoiled_ = false;    // this frame is dropped when it ends
    size_t length_ = 0;       // bytes of the frame so far, beyond the buffer too
    uint64_t offset_ = 0;     // of the next byte fed
    uint64_t frameStart_ = 0;
    uint64_t strayStart_ = 0;
    uint64_t stray_ = 0;      // stray bytes since strayStart_
    uint8_t buffer_[1 + kMaxFrame] = {};  // the command byte, then the frame
    DecoderCounts counts_;
};

}  // namespace kvx::kiss
