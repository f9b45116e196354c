// A fixed ring of bytes: what a host port has received and not yet taken.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kvx {

template <size_t Capacity>
class ByteQueue {
public:
    // Returns how many were taken; what does not fit is dropped.
    size_t push(const uint8_t* data, size_t count) {
        size_t n = 0;
        for (; n < count && size_ < Capacity; ++n, ++size_) bytes_[(head_ + size_) % Capacity] = data[n];
        return n;
    }
    size_t pop(uint8_t* out, size_t max) {
        size_t n = 0;
        for (; n < max && size_ > 0; ++n, --size_, head_ = (head_ + 1) % Capacity) out[n] = bytes_[head_];
        return n;
    }
    uint8_t front() const { return bytes_[head_]; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() { head_ = size_ = 0; }

private:
    uint8_t bytes_[Capacity] = {};
    size_t head_ = 0;
    size_t size_ = 0;
};

}  // namespace kvx
