// What the AGW backend holds for the terminal between its requests: the
// bytes for the host port, in fixed storage made once, so the terminal's
// loop never allocates. The backend reads from its server only while there
// is room here (the server and TCP hold the rest); what still does not fit
// is dropped and counted, for the terminal to tell the operator. (The
// monitor records go to a MonitorRing, read the same way.)
#pragma once
#include <cstddef>
#include <cstdint>

namespace kvx {

template <size_t Capacity>
class ByteRing {
public:
    // Returns how many bytes were taken; the rest is dropped.
    size_t push(const uint8_t* data, size_t count) {
        size_t taken = 0;
        for (; taken < count && size_ < Capacity; ++taken) {
            bytes_[(head_ + size_) % Capacity] = data[taken];
            ++size_;
        }
        dropped_ += count - taken;
        return taken;
    }
    size_t pop(uint8_t* out, size_t max) {
        size_t n = 0;
        for (; n < max && size_ > 0; ++n) {
            out[n] = bytes_[head_];
            head_ = (head_ + 1) % Capacity;
            --size_;
        }
        return n;
    }
    uint8_t front() const { return bytes_[head_]; }
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    size_t room() const { return Capacity - size_; }
    uint64_t dropped() const { return dropped_; }
    // Empties it; what was dropped stays counted.
    void clear() { head_ = size_ = 0; }

private:
    uint8_t bytes_[Capacity] = {};
    size_t head_ = 0, size_ = 0;
    uint64_t dropped_ = 0;
};

}  // namespace kvx
