// The ring of monitored frames.
#include "kvxswitch/sim/monitor_ring.h"

#include <cstring>

namespace kvx {

bool MonitorRing::push(uint8_t portByte, const uint8_t* frame, size_t length, uint16_t tickStamp) {
    // written_ moves on only after a successful fill, so a refused frame uses up no number and the
    // next push reuses its slot.
    if (!molt::fillMonitorRecord(records_[written_ % kCapacity], portByte, frame, length, tickStamp)) return false;
    ++written_;
    return true;
}

uint16_t MonitorRing::fetch(uint64_t& cursor, uint8_t* buffer) const {
    // With written_ at 100, a cursor of 10 is 90 behind and moves to 36.
    if (written_ - cursor > static_cast<uint64_t>(kCapacity)) cursor = written_ - kCapacity;
    if (cursor >= written_) return 0;
    const uint8_t* record = records_[cursor % kCapacity];
    std::memcpy(buffer, record, molt::kMonitorFetchSize);
    ++cursor;
    return molt::readLittle16(record + molt::record::kLength);
}

}  // namespace kvx
