// KISS escaping both ways.
#include "kvxswitch/kiss/kiss_codec.h"

namespace kvx::kiss {
namespace {

// Appends one byte escaped; false when it does not fit.
bool put(uint8_t b, uint8_t* out, size_t capacity, size_t& at) {
    const bool escaped = b == kFend || b == kFesc;
    // Room for the whole escape pair is checked before the first byte is written, so a pair is
    // never left half done.
    if (at + (escaped ? 2 : 1) > capacity) return false;
    if (escaped) {
        out[at++] = kFesc;
        out[at++] = b == kFend ? kTfend : kTfesc;
    } else {
        out[at++] = b;
    }
    return true;
}

}  // namespace

// Returns the encoded length, or 0 when the frame does not fit; out may then hold the beginning of
// it. Command 0 with the single data byte FEND becomes FEND 0 FESC TFEND FEND, 5 bytes.
size_t encodeFrame(uint8_t command, const uint8_t* data, size_t length, uint8_t* out, size_t capacity) {
    size_t at = 0;
    if (capacity < 2) return 0;
    out[at++] = kFend;
    if (!put(command, out, capacity, at)) return 0;
    for (size_t i = 0; i < length; ++i)
        if (!put(data[i], out, capacity, at)) return 0;
    if (at >= capacity) return 0;
    out[at++] = kFend;
    return at;
}

// The state outlives the call, so a read may end anywhere in a frame, even between FESC and the
// byte after it.
void Decoder::feed(const uint8_t* data, size_t length, FrameHandler& handler) {
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = data[i];
        switch (state_) {
            case State::Hunting:
                if (b == kFend)
                    state_ = State::InFrame;
                else
                    ++counts_.strayBytes;
                break;
            case State::InFrame:
                if (b == kFend)
                    endFrame(handler);
                else if (b == kFesc)
                    state_ = State::Escaped;
                else
                    store(b);
                break;
            case State::Escaped:
                if (b == kFend) {
                    // FESC FEND: the frame is cut short; FEND still ends it.
                    spoiled_ = true;
                    ++counts_.badEscapes;
                    endFrame(handler);
                } else {
                    state_ = State::InFrame;
                    if (b == kTfend)
                        store(kFend);
                    else if (b == kTfesc)
                        store(kFesc);
                    else if (!spoiled_) {
                        // An unknown escape spoils the frame, but bytes are still consumed up to
                        // the next FEND, where decoding is in step again.
                        spoiled_ = true;
                        ++counts_.badEscapes;
                    }
                }
                break;
        }
    }
}

void Decoder::store(uint8_t b) {
    if (length_ < sizeof buffer_)
        buffer_[length_++] = b;
    else
        oversize_ = true;
}

void Decoder::endFrame(FrameHandler& handler) {
    // FEND both ends and begins a frame: back to back frames share one.
    state_ = State::InFrame;
    if (oversize_) {
        // A frame that is both too long and spoiled is counted as a bad escape alone.
        if (!spoiled_) ++counts_.oversize;
    } else if (!spoiled_ && length_ > 0) {
        // Empty frames, as between two FENDs in a row, pass without a count. The first byte is the
        // command. The handler must use the data before it returns, because the next frame
        // overwrites the buffer.
        ++counts_.frames;
        handler.kissFrame(buffer_[0], buffer_ + 1, length_ - 1);
    }
    length_ = 0;
    spoiled_ = oversize_ = false;
}

void Decoder::reset() {
    // Hunting again makes the rest of a broken-off frame count as stray bytes instead of passing
    // for a frame.
    state_ = State::Hunting;
    length_ = 0;
    spoiled_ = oversize_ = false;
}

}  // namespace kvx::kiss
