// KISS escaping both ways.
#include "common/kiss/kiss_codec.h"

namespace kvx::kiss {
namespace {

// Appends one byte escaped; false when it does not fit.
bool put(uint8_t b, uint8_t* out, size_t capacity, size_t& at) {
    const bool escaped = b == kFend || b == kFesc;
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

void Decoder::feed(const uint8_t* data, size_t length, FrameHandler& handler) {
    for (size_t i = 0; i < length; ++i, ++offset_) {
        const uint8_t b = data[i];
        switch (state_) {
            case State::Hunting:
                if (b == kFend) {
                    reportStray(handler);
                    state_ = State::InFrame;
                    frameStart_ = offset_ + 1;
                } else {
                    if (stray_ == 0) strayStart_ = offset_;
                    ++stray_;
                    ++counts_.strayBytes;
                }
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
                state_ = State::InFrame;
                if (b == kFend) {
                    // FESC FEND: the frame is cut short; FEND still ends it.
                    badEscape(b, handler);
                    endFrame(handler);
                } else if (b == kTfend) {
                    store(kFend);
                } else if (b == kTfesc) {
                    store(kFesc);
                } else {
                    badEscape(b, handler);
                }
                break;
        }
    }
}

void Decoder::store(uint8_t b) {
    // Past the buffer the bytes are only counted, so that the frame's
    // length can still be told.
    if (length_ < sizeof buffer_) buffer_[length_] = b;
    ++length_;
}

void Decoder::badEscape(uint8_t after, FrameHandler& handler) {
    if (spoiled_) return;
    spoiled_ = true;
    ++counts_.badEscapes;
    handler.kissSkipped({SkipReason::BadEscape, offset_ - 1, 0, after});
}

void Decoder::reportStray(FrameHandler& handler) {
    if (stray_ == 0) return;
    handler.kissSkipped({SkipReason::StrayBytes, strayStart_, stray_, 0});
    stray_ = 0;
}

void Decoder::endFrame(FrameHandler& handler) {
    // FEND both ends and begins a frame: back to back frames share one.
    state_ = State::InFrame;
    if (length_ > sizeof buffer_) {
        if (!spoiled_) {
            ++counts_.oversize;
            handler.kissSkipped({SkipReason::Oversize, frameStart_, length_ - 1, 0});
        }
    } else if (!spoiled_ && length_ > 0) {
        ++counts_.frames;
        handler.kissFrame(buffer_[0], buffer_ + 1, length_ - 1);
    }
    length_ = 0;
    spoiled_ = false;
    frameStart_ = offset_ + 1;
}

void Decoder::finish(FrameHandler& handler) {
    if (state_ == State::Hunting)
        reportStray(handler);
    else if (length_ > 0 && !spoiled_)
        handler.kissSkipped({SkipReason::Unended, frameStart_, length_ - 1, 0});
    reset();
}

void Decoder::reset() {
    state_ = State::Hunting;
    length_ = 0;
    spoiled_ = false;
    stray_ = 0;
}

}  // namespace kvx::kiss
