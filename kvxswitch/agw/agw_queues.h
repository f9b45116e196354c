// What the AGW backend holds for the terminal between its requests: the
// bytes for the host port and the monitor records, each in fixed storage
// made once, so the terminal's loop never allocates. The backend reads from
// its server only while there is room here (the server and TCP hold the
// rest); what still does not fit is dropped and counted, for the terminal
// to tell the operator.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "monitor/monitor_record.h"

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

private:
    uint8_t bytes_[Capacity] = {};
    size_t head_ = 0, size_ = 0;
    uint64_t dropped_ = 0;
};

template <size_t Slots>
class RecordRing {
public:
    // False (and counted) when the frame is too long for a record or the
    // ring is full.
    bool push(uint8_t portByte, const uint8_t* frame, size_t frameLength, uint16_t tickStamp) {
        if (size_ == Slots || !molt::fillMonitorRecord(slots_[(head_ + size_) % Slots], portByte, frame,
                                                       frameLength, tickStamp)) {
            ++dropped_;
            return false;
        }
        ++size_;
        return true;
    }
    bool pop(uint8_t* out) {
        if (size_ == 0) return false;
        std::memcpy(out, slots_[head_], molt::kMonitorFetchSize);
        head_ = (head_ + 1) % Slots;
        --size_;
        return true;
    }
    bool empty() const { return size_ == 0; }
    bool full() const { return size_ == Slots; }
    uint64_t dropped() const { return dropped_; }

private:
    uint8_t slots_[Slots][molt::kMonitorFetchSize] = {};
    size_t head_ = 0, size_ = 0;
    uint64_t dropped_ = 0;
};

}  // namespace kvx
