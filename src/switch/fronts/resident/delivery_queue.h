// Received data kept as the deliveries it came in, so that a delivery that
// begins 0xAA 0xAA (a raw record) stays one, and text never turns into one
// by being cut: when a reader takes less than a whole delivery, the rest is
// marked as cut, and a cut piece that begins 0xAA 0xAA gives its leading
// 0xAA alone.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace kvx {

template <size_t Capacity>
class DeliveryQueue {
public:
    static constexpr size_t kPrefix = 2;
    static constexpr size_t kMaxDelivery = 0x7FFF;

    // False, and nothing kept, when the delivery does not fit whole.
    bool push(const uint8_t* data, size_t count) {
        if (count == 0) return true;
        if (count > kMaxDelivery || count + kPrefix > room()) return false;
        put(static_cast<uint8_t>(count));
        put(static_cast<uint8_t>(count >> 8));
        for (size_t i = 0; i < count; ++i) put(data[i]);
        bytes_ += count;
        return true;
    }
    // The front delivery, or as much of it as `capacity` takes; 0 for none.
    size_t pop(uint8_t* out, size_t capacity) {
        if (used_ == 0 || capacity == 0) return 0;
        const size_t word = static_cast<size_t>(at(0)) | static_cast<size_t>(at(1)) << 8;
        const size_t length = word & kMaxDelivery;
        const bool cut = (word & kCutBit) != 0;
        size_t n = std::min(length, capacity);
        if (cut && length >= 2 && at(kPrefix) == 0xAA && at(kPrefix + 1) == 0xAA) n = 1;
        for (size_t i = 0; i < n; ++i) out[i] = at(kPrefix + i);
        if (n == length) {
            drop(kPrefix + n);
        } else {
            // The rest stays in front, its prefix written over bytes just taken.
            drop(n);
            const size_t rest = (length - n) | kCutBit;
            set(0, static_cast<uint8_t>(rest));
            set(1, static_cast<uint8_t>(rest >> 8));
        }
        bytes_ -= n;
        return n;
    }
    size_t bytes() const { return bytes_; }  // data kept, without the prefixes
    size_t room() const { return Capacity - used_; }
    bool empty() const { return used_ == 0; }
    void clear() { head_ = used_ = bytes_ = 0; }

private:
    static constexpr size_t kCutBit = 0x8000;

    uint8_t at(size_t i) const { return ring_[(head_ + i) % Capacity]; }
    void set(size_t i, uint8_t v) { ring_[(head_ + i) % Capacity] = v; }
    void put(uint8_t v) { ring_[(head_ + used_++) % Capacity] = v; }
    void drop(size_t n) {
        head_ = (head_ + n) % Capacity;
        used_ -= n;
    }

    uint8_t ring_[Capacity] = {};
    size_t head_ = 0;
    size_t used_ = 0;
    size_t bytes_ = 0;
};

}  // namespace kvx
