// A fixed ring of bytes: what a host port has received and not yet taken,
// in storage made once, so that the terminal's loop never allocates. What
// does not fit is dropped and counted, for the terminal to tell the
// operator.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kvx {

template <size_t Capacity>
class ByteQueue {
public:
    // Returns how many were taken; the rest is dropped and counted.
    size_t push(const uint8_t* data, size_t count) {
        size_t n = 0;
        for (; n < count && size_ < Capacity; ++n, ++size_) bytes_[(head_ + size_) % Capacity] = data[n];
        dropped_ += count - n;
        return n;
    }
    size_t pop(uint8_t* out, size_t max) {
        size_t n = 0;
        for (; n < max && size_ > 0; ++n, --size_, head_ = (head_ + 1) % Capacity) out[n] = bytes_[head_];
        return n;
    }
    // Copies up to `max` from the front without taking them.
    size_t peek(uint8_t* out, size_t max) const {
        size_t n = 0;
        for (; n < max && n < size_; ++n) out[n] = bytes_[(head_ + n) % Capacity];
        return n;
    }
    // Takes `count` from the front (no more than it holds).
    void discard(size_t count) {
        if (count > size_) count = size_;
        head_ = (head_ + count) % Capacity;
        size_ -= count;
    }
    uint8_t front() const { return bytes_[head_]; }
    size_t size() const { return size_; }
    size_t room() const { return Capacity - size_; }
    bool empty() const { return size_ == 0; }
    // Every byte push could not take, since the queue was made.
    uint64_t dropped() const { return dropped_; }
    // Empties it; what was dropped stays counted.
    void clear() { head_ = size_ = 0; }

private:
    uint8_t bytes_[Capacity] = {};
    size_t head_ = 0;
    size_t size_ = 0;
    uint64_t dropped_ = 0;
};

}  // namespace kvx
