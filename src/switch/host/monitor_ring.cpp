// The ring of monitored frames.
#include "switch/host/monitor_ring.h"

#include <cstring>

namespace kvx {

bool MonitorRing::push(uint8_t portByte, const uint8_t* frame, size_t length, uint16_t tickStamp) {
    if (!molt::fillMonitorRecord(records_[written_ % kCapacity].bytes, portByte, frame, length, tickStamp))
        return false;
    ++written_;
    return true;
}

uint16_t MonitorRing::fetch(MonitorCursor& cursor, uint8_t* buffer) const {
    const uint64_t skipped = overrun(cursor);
    cursor.lost += skipped;
    cursor.next += skipped;
    if (cursor.next >= written_) return 0;
    const uint8_t* record = records_[cursor.next % kCapacity].bytes;
    std::memcpy(buffer, record, molt::kMonitorFetchSize);
    ++cursor.next;
    return molt::readLittle16(record + molt::record::kLength);
}

uint64_t MonitorRing::takeLost(MonitorCursor& cursor) const {
    const uint64_t all = lost(cursor);
    const uint64_t untold = all - cursor.told;
    cursor.told = all;
    return untold;
}

}  // namespace kvx
