// The ring of monitored frames.
#include "switch/host/monitor_ring.h"

#include <algorithm>
#include <cstring>

namespace kvx {

bool MonitorRing::push(uint8_t portByte, const uint8_t* frame, size_t length, uint16_t tickStamp) {
    length = std::min(length, molt::ax25::kMaxRadioFrame);
    const size_t held = std::min(length, static_cast<size_t>(molt::record::kMaxFrameLength));
    Record& r = records_[written_ % kCapacity];
    molt::fillMonitorRecord(r.bytes, portByte, frame, held, tickStamp);
    r.wholeLength = static_cast<uint16_t>(length);
    if (length > held) std::memcpy(r.tail, frame + held, length - held);
    ++written_;
    return held == length;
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

size_t MonitorRing::fetchWhole(MonitorCursor& cursor, uint8_t* buffer, uint8_t* frame) const {
    if (fetch(cursor, buffer) == 0) return 0;
    const Record& r = records_[(cursor.next - 1) % kCapacity];
    const size_t held = std::min<size_t>(r.wholeLength, molt::record::kMaxFrameLength);
    std::memcpy(frame, r.bytes + molt::record::kFrame, held);
    if (r.wholeLength > held) std::memcpy(frame + held, r.tail, r.wholeLength - held);
    return r.wholeLength;
}

uint64_t MonitorRing::takeLost(MonitorCursor& cursor) const {
    const uint64_t all = lost(cursor);
    const uint64_t untold = all - cursor.told;
    cursor.told = all;
    return untold;
}

}  // namespace kvx
