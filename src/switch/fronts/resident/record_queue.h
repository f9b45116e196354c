// Monitor records waiting for one host port: a fixed ring that, when full,
// loses its oldest record and counts it, so that a reader that falls behind
// never holds up the one that fills it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/monitor/monitor_record.h"

namespace kvx {

template <size_t Capacity>
class RecordQueue {
public:
    struct Entry {
        uint16_t fetched = 0;  // what FetchMonitorFrame returned with it
        uint8_t record[molt::kMonitorFetchSize] = {};
    };

    void push(uint16_t fetched, const uint8_t* record) {
        if (size_ == Capacity) {
            head_ = (head_ + 1) % Capacity;
            --size_;
            ++lost_;
        }
        Entry& e = entries_[(head_ + size_) % Capacity];
        e.fetched = fetched;
        std::memcpy(e.record, record, molt::kMonitorFetchSize);
        ++size_;
    }
    const Entry* front() const { return size_ != 0 ? &entries_[head_] : nullptr; }
    void pop() {
        if (size_ == 0) return;
        head_ = (head_ + 1) % Capacity;
        --size_;
    }
    size_t size() const { return size_; }
    void clear() { head_ = size_ = 0; }
    // The records lost since last asked, and the count starts again.
    uint32_t takeLost() {
        const uint32_t n = lost_;
        lost_ = 0;
        return n;
    }

private:
    Entry entries_[Capacity];
    size_t head_ = 0;
    size_t size_ = 0;
    uint32_t lost_ = 0;
};

}  // namespace kvx
