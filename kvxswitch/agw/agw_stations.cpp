// The port list and the heard list of the AGW backend.
#include "kvxswitch/agw/agw_stations.h"

#include <algorithm>
#include <cstring>
#include <string_view>


namespace kvx {

void AgwStations::setPorts(const uint8_t* text, size_t length) {
    std::string_view rest(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), length));
    size_t semicolon = rest.find(';');
    unsigned count = 0;
    for (char c : rest.substr(0, semicolon)) {
        if (c < '0' || c > '9' || count > kMaxPorts) break;
        count = count * 10 + static_cast<unsigned>(c - '0');
    }
    portCount_ = 0;
    while (semicolon != std::string_view::npos && portCount_ < static_cast<int>(std::min<unsigned>(count, kMaxPorts))) {
        rest.remove_prefix(semicolon + 1);
        semicolon = rest.find(';');
        const std::string_view name = rest.substr(0, semicolon);
        RadioPort& port = ports_[portCount_];
        port.number = static_cast<uint8_t>(++portCount_);
        const size_t n = std::min(name.size(), sizeof port.description - 1);
        std::memcpy(port.description, name.data(), n);
        port.description[n] = '\0';
    }
}

int AgwStations::listPorts(RadioPort* out, int max) const {
    const int n = std::min(max, portCount_);
    std::copy(ports_, ports_ + n, out);
    return n;
}

void AgwStations::heard(const Callsign& call, uint8_t port, uint64_t nowMs) {
    int found = 0;
    while (found < heardCount_ && !(heard_[found].call == call && heard_[found].port == port)) ++found;
    Heard entry;
    if (found < heardCount_) {
        entry = heard_[found];
    } else {
        entry.call = call;
        entry.port = port;
        if (heardCount_ < kMaxHeard) ++heardCount_;
        found = heardCount_ - 1;  // the oldest goes when the list is full
    }
    std::copy_backward(heard_, heard_ + found, heard_ + found + 1);
    entry.ms = nowMs;
    ++entry.frames;
    heard_[0] = entry;
}

int AgwStations::listHeard(uint8_t port, HeardStation* out, int max, uint64_t nowMs) const {
    int n = 0;
    for (int i = 0; i < heardCount_ && n < max; ++i) {
        const Heard& h = heard_[i];
        if (port != 0 && h.port != port) continue;
        const uint64_t elapsedMs = nowMs > h.ms ? nowMs - h.ms : 0;
        out[n].callsign = h.call;
        out[n].port = h.port;
        out[n].secondsAgo = static_cast<uint32_t>(elapsedMs / 1000);
        out[n].frames = h.frames;
        ++n;
    }
    return n;
}

}  // namespace kvx
