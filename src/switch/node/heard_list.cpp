// The heard list.
#include "switch/node/heard_list.h"

#include <algorithm>

#include "switch/link/frame_builder.h"

namespace kvx {

void HeardList::note(const Callsign& source, uint8_t port, uint64_t nowMs, const Callsign* via, const bool* repeated,
                     int viaCount) {
    int oldest = 0;
    Entry* found = nullptr;
    for (int i = 0; i < count_ && found == nullptr; ++i) {
        Entry& e = entries_[i];
        if (e.port == port && e.callsign == source) found = &e;
        else if (e.lastMs < entries_[oldest].lastMs) oldest = i;
    }
    if (found == nullptr) {
        found = count_ < kCapacity ? &entries_[count_++] : &entries_[oldest];
        *found = Entry{source, port, nowMs, 0, {}, {}, 0};
    }
    found->lastMs = nowMs;
    ++found->frames;
    const int n = via != nullptr ? std::clamp(viaCount, 0, kMaxConnectDigipeaters) : 0;
    for (int i = 0; i < n; ++i) {
        found->via[i] = via[i];
        found->repeated[i] = repeated != nullptr && repeated[i];
    }
    found->viaCount = static_cast<uint8_t>(n);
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
        HeardStation& h = out[n++];
        h = HeardStation{};
        h.callsign = e.callsign;
        h.port = e.port;
        h.secondsAgo = static_cast<uint32_t>(std::min<uint64_t>(ms / 1000, UINT32_MAX));
        h.frames = e.frames;
        for (int i = 0; i < e.viaCount; ++i) {
            h.via[i] = e.via[i];
            h.repeated[i] = e.repeated[i];
        }
        h.viaCount = e.viaCount;
    }
    return n;
}

}  // namespace kvx
