// Received data kept as the deliveries it came in, so that a delivery that
// begins 0xAA 0xAA (a raw record) stays one, and text never turns into one
// by being cut: when a reader takes less than a whole delivery, the rest is
// marked as cut, and a cut piece that begins 0xAA 0xAA gives its leading
// 0xAA alone.
//
// The switch's side also sends from it without taking: what was sent stays
// until the program says it has taken it (drawn and logged), so that a
// program killed in between loses nothing; a new program is sent it again
// from the first byte not taken.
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
    // The next piece not yet sent, or as much of it as `capacity` takes,
    // kept until acknowledge(); 0 for none. Pieces follow the rule of pop().
    size_t send(uint8_t* out, size_t capacity) {
        if (sendAt_ == used_ || capacity == 0) return 0;
        const size_t word = static_cast<size_t>(at(sendAt_)) | static_cast<size_t>(at(sendAt_ + 1)) << 8;
        const size_t length = word & kMaxDelivery;
        const bool cut = (word & kCutBit) != 0 || sendSkip_ != 0;
        const size_t from = sendAt_ + kPrefix + sendSkip_;
        const size_t rest = length - sendSkip_;
        size_t n = std::min(rest, capacity);
        if (cut && rest >= 2 && at(from) == 0xAA && at(from + 1) == 0xAA) n = 1;
        for (size_t i = 0; i < n; ++i) out[i] = at(from + i);
        step(n, length);
        return n;
    }
    // The first `count` bytes not yet sent count as sent: a program coming
    // back already holds them.
    void markSent(size_t count) {
        while (count != 0 && sendAt_ != used_) {
            const size_t length = (static_cast<size_t>(at(sendAt_)) | static_cast<size_t>(at(sendAt_ + 1)) << 8) &
                                  kMaxDelivery;
            const size_t n = std::min(count, length - sendSkip_);
            step(n, length);
            count -= n;
        }
    }
    // The program has taken the first `count` bytes sent; false, and nothing
    // dropped, when that is more than was sent.
    bool acknowledge(size_t count) {
        if (count > sent_) return false;
        while (count != 0) {
            const size_t word = static_cast<size_t>(at(0)) | static_cast<size_t>(at(1)) << 8;
            const size_t length = word & kMaxDelivery;
            if (count >= length) {
                drop(kPrefix + length);
                sendAt_ -= kPrefix + length;
                bytes_ -= length;
                sent_ -= length;
                count -= length;
                continue;
            }
            drop(count);
            const size_t rest = (length - count) | kCutBit;
            set(0, static_cast<uint8_t>(rest));
            set(1, static_cast<uint8_t>(rest >> 8));
            if (sendAt_ == 0) sendSkip_ -= count;
            else sendAt_ -= count;
            bytes_ -= count;
            sent_ -= count;
            count = 0;
        }
        return true;
    }
    // Everything sent and not acknowledged is to be sent again.
    void rewind() { sendAt_ = sendSkip_ = sent_ = 0; }
    size_t sentBytes() const { return sent_; }  // sent, not yet acknowledged
    bool anyUnsent() const { return sendAt_ != used_; }

    // The front delivery, or as much of it as `capacity` takes; 0 for none.
    // For a queue nothing is sent from.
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
    void clear() { head_ = used_ = bytes_ = sendAt_ = sendSkip_ = sent_ = 0; }

private:
    static constexpr size_t kCutBit = 0x8000;

    uint8_t at(size_t i) const { return ring_[(head_ + i) % Capacity]; }
    void set(size_t i, uint8_t v) { ring_[(head_ + i) % Capacity] = v; }
    void put(uint8_t v) { ring_[(head_ + used_++) % Capacity] = v; }
    void drop(size_t n) {
        head_ = (head_ + n) % Capacity;
        used_ -= n;
    }
    // The send position moves `n` bytes on in a delivery of `length`.
    void step(size_t n, size_t length) {
        sendSkip_ += n;
        sent_ += n;
        if (sendSkip_ == length) {
            sendAt_ += kPrefix + length;
            sendSkip_ = 0;
        }
    }

    uint8_t ring_[Capacity] = {};
    size_t head_ = 0;
    size_t used_ = 0;
    size_t bytes_ = 0;
    size_t sendAt_ = 0;    // from the head, the prefix of the delivery being sent
    size_t sendSkip_ = 0;  // of that delivery's bytes, those sent
    size_t sent_ = 0;
};

}  // namespace kvx
