// The heard list.
#include "switch/node/heard_list.h"

#include <algorithm>

#include "switch/link/frame_builder.h"

namespace kvx {

void HeardList::note(const Callsign& source, uint8_t port, uint64_t nowMs) {
    int oldest = 0;
    for (int i = 0; i < count_; ++i) {
        Entry& e = entries_[i];
        if (e.port == port && e.callsign == source) {
            e.lastMs = nowMs;
            ++e.frames;
            return;
        }
        if (e.lastMs < entries_[oldest].lastMs) oldest = i;
    }
    Entry& slot = count_ < kCapacity ? entries_[count_++] : entries_[oldest];
    slot = Entry{source, port, nowMs, 1};
}

bool HeardList::noteFrame(const uint8_t* frame, size_t length, uint8_t port, uint64_t nowMs) {
    if (length < 2 * ax25::kAddressSize) return false;
    Callsign source;
    if (!ax25::decodeAddress(frame + ax25::kAddressSize, source)) return false;
    note(source, port, nowMs);
    return true;
}

int HeardList::list(uint8_t port, uint64_t nowMs, HeardStation* out, int max) const {
    // Repeated selection of the newest not yet taken: the list is small.
    bool taken[kCapacity] = {};
    int n = 0;
    while (n < max) {
        int best = -1;
        for (int i = 0; i < count_; ++i) {
            if (taken[i] || (port != 0 && entries_[i].port != port)) continue;
            if (best < 0 || entries_[i].lastMs > entries_[best].lastMs) best = i;
        }
        if (best < 0) break;
        taken[best] = true;
        const Entry& e = entries_[best];
        const uint64_t ms = nowMs > e.lastMs ? nowMs - e.lastMs : 0;
        out[n++] = HeardStation{e.callsign, e.port, static_cast<uint32_t>(std::min<uint64_t>(ms / 1000, UINT32_MAX)),
                                e.frames};
    }
    return n;
}

}  // namespace kvx
