// The monitored frames of the simulated channel, newest last, shared by every
// host port: each port that monitors reads them with its own cursor. A port
// that falls more than the ring behind loses the oldest, as a switch whose
// monitor buffers overflow does.
#pragma once
#include <cstddef>
#include <cstdint>

#include "monitor/monitor_record.h"

namespace kvx {

class MonitorRing {
public:
    static constexpr int kCapacity = 64;

    // False when the frame does not fit a record (it is then not kept).
    bool push(uint8_t portByte, const uint8_t* frame, size_t length, uint16_t tickStamp);
    // The cursor of a reader that starts now.
    uint64_t end() const { return written_; }
    bool pending(uint64_t cursor) const { return cursor < written_; }
    // Copies the next record into a fetch-sized buffer and moves the cursor
    // on; returns the record's length field, 0 when there is none.
    uint16_t fetch(uint64_t& cursor, uint8_t* buffer) const;

private:
    uint8_t records_[kCapacity][molt::kMonitorFetchSize] = {};
    uint64_t written_ = 0;
};

}  // namespace kvx
