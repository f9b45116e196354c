// The stations a switch has heard, by callsign and radio port, for MHEARD.
// Fixed size: when it is full the station heard longest ago makes room.
// Ages are kept in milliseconds of the monotonic clock, so that a step of
// the wall clock (an NTP step, the end of summer time) leaves them alone.
#pragma once
#include <cstddef>
#include <cstdint>

#include "switch/link/callsign.h"
#include "switch/node/node_radio.h"

namespace kvx {

class HeardList {
public:
    static constexpr int kCapacity = 32;

    // `nowMs`: milliseconds of a clock that never goes back; `via` (with
    // its repeated flags) the digipeaters of the frame, kept as the last
    // path the station was heard by.
    void note(const Callsign& source, uint8_t port, uint64_t nowMs, const Callsign* via = nullptr,
              const bool* repeated = nullptr, int viaCount = 0);
    // The source address of an AX.25 frame (addresses first, no FCS);
    // false when the frame has no readable source.
    bool noteFrame(const uint8_t* frame, size_t length, uint8_t port, uint64_t nowMs);
    // Stations heard on `port` (0: every port), most recent first.
    int list(uint8_t port, uint64_t nowMs, HeardStation* out, int max) const;

private:
    struct Entry {
        Callsign callsign;
        uint8_t port = 0;
        uint64_t lastMs = 0;
        uint32_t frames = 0;
        Callsign via[kMaxConnectDigipeaters];
        bool repeated[kMaxConnectDigipeaters] = {};
        uint8_t viaCount = 0;
    };
    Entry entries_[kCapacity];
    int count_ = 0;
};

}  // namespace kvx
