// The monitored frames of a channel, newest last, shared by every host port:
// each port that monitors reads them with its own cursor. The ring has room
// for the burst of a busy channel (a TNC handing over its backlog as it
// comes back, a terminal stopped for seconds); a reader that still falls
// more than the ring behind loses the oldest, and each record it loses is
// counted for that reader, so the loss can be told.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/monitor/monitor_record.h"

namespace kvx {

// One reader's place in the ring.
struct MonitorCursor {
    uint64_t next = 0;  // the record it takes next
    uint64_t lost = 0;  // records overwritten before it took them
    uint64_t told = 0;  // of those, the ones already handed on by takeLost
};

class MonitorRing {
public:
    static constexpr size_t kCapacity = 4096;

    MonitorRing() : records_(std::make_unique<Record[]>(kCapacity)) {}

    // A frame longer than a record holds is kept cut to the record, its
    // length field saying what it holds: the record's layout is fixed by the
    // host interface, and the start of the frame is what a monitor shows.
    // True when the record holds the whole frame.
    bool push(uint8_t portByte, const uint8_t* frame, size_t length, uint16_t tickStamp);
    // A reader (re)starting now takes what is pushed from here on; what it
    // missed while not reading is not a loss.
    void startReading(MonitorCursor& cursor) const { cursor.next = written_; }
    bool pending(const MonitorCursor& cursor) const { return cursor.next < written_; }
    // True when one more push would overwrite a record this reader has not
    // taken: a writer that can wait (one reading a socket) waits.
    bool full(const MonitorCursor& cursor) const { return written_ - cursor.next >= kCapacity; }
    // Copies the next record into a fetch-sized buffer and moves the cursor
    // on; returns the record's length field, 0 when there is none.
    uint16_t fetch(MonitorCursor& cursor, uint8_t* buffer) const;
    // As fetch, and the whole frame too, cut or not, into `frame` (room for
    // ax25::kMaxRadioFrame), for a reader that hands frames on rather than
    // shows them; its length, 0 when there is none.
    size_t fetchWhole(MonitorCursor& cursor, uint8_t* buffer, uint8_t* frame) const;
    // Every record the reader has lost so far, those it is about to lose
    // for being too far behind included.
    uint64_t lost(const MonitorCursor& cursor) const { return cursor.lost + overrun(cursor); }
    // The records lost since the last call.
    uint64_t takeLost(MonitorCursor& cursor) const;

private:
    static constexpr size_t kTailSize = molt::ax25::kMaxRadioFrame - molt::record::kMaxFrameLength;
    struct Record {
        uint8_t bytes[molt::kMonitorFetchSize];
        uint16_t wholeLength;
        uint8_t tail[kTailSize];  // what the record could not hold
    };
    uint64_t overrun(const MonitorCursor& cursor) const {
        const uint64_t behind = written_ - cursor.next;
        return behind > kCapacity ? behind - kCapacity : 0;
    }

    std::unique_ptr<Record[]> records_;  // made once, kCapacity records
    uint64_t written_ = 0;
};

// A count of losses as the switch interface carries it.
inline uint32_t lossCount(uint64_t count) {
    return static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX));
}

}  // namespace kvx
