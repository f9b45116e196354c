// A line of text built in place and handed to its sink in one emitChars call.
// The formatters append with known lengths and no virtual call a character;
// a line longer than the buffer goes out in pieces, so nothing is ever cut.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/format/char_sink.h"
#include "common/format/format.h"

namespace molt {

class LineBuffer {
public:
    // Longer than any monitor line: a NODES broadcast that fills the work
    // copy comes to about 750 characters.
    static constexpr size_t kCapacity = 1024;

    explicit LineBuffer(CharSink& sink) : sink_(sink) {}
    ~LineBuffer() { flush(); }
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;

    void put(uint8_t c) {
        if (used_ == kCapacity) flush();
        text_[used_++] = c;
    }
    void put(const uint8_t* text, size_t count) {
        if (count > kCapacity) {
            flush();
            sink_.emitChars(text, count);
            return;
        }
        std::memcpy(room(count), text, count);
        used_ += count;
    }
    // A literal's length is known where it is written.
    template <size_t N>
    void put(const char (&text)[N]) {
        put(reinterpret_cast<const uint8_t*>(text), N - 1);
    }
    void putString(const char* text) { put(reinterpret_cast<const uint8_t*>(text), std::strlen(text)); }

    void decimalByte(uint8_t value) { advance(storeDecimalByte(value, room(3))); }
    void twoDigits(uint8_t value) { advance(storeTwoDigits(value, room(2))); }
    void hexByte(uint8_t value) { advance(storeHexByte(value, room(2))); }
    void dottedQuad(const uint8_t* bytes) { advance(storeDottedQuad(bytes, room(15))); }
    void callsign(const uint8_t* address) { advance(storeCallsign(address, room(sizeof(CallsignText::text)))); }
    void sequenceDigit(uint8_t value) { put(static_cast<uint8_t>('0' + (value & 7))); }
    // The character where `shown`, stored either way: no branch on a flag
    // that varies from frame to frame.
    void putIf(uint8_t c, bool shown) {
        *room(1) = c;
        used_ += shown ? 1 : 0;
    }

    // At least `count` bytes to write into at the end of the line, for a
    // writer that stores more than it keeps; end() then says where its
    // text ends.
    uint8_t* space(size_t count) { return room(count); }
    void end(const uint8_t* at) { advance(at); }

    // What is held goes to the sink as one run.
    void flush() {
        if (used_ != 0) sink_.emitChars(text_, used_);
        used_ = 0;
    }

private:
    // At least `count` free bytes at the end of the line, handing on what is
    // held first where there are not.
    uint8_t* room(size_t count) {
        if (kCapacity - used_ < count) flush();
        return text_ + used_;
    }
    void advance(const uint8_t* end) { used_ = static_cast<size_t>(end - text_); }

    CharSink& sink_;
    uint8_t text_[kCapacity];
    size_t used_ = 0;
};

}  // namespace molt
