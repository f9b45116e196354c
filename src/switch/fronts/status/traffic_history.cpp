// The ring of minutes.
#include "switch/fronts/status/traffic_history.h"

#include <algorithm>

namespace kvx::status {
namespace {

constexpr uint64_t kMinuteMs = 60000;

uint32_t clamp32(uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX)); }

}  // namespace

void TrafficHistory::update(uint64_t nowMs, const uint64_t* heard, const uint64_t* sent, int ports) {
    ports = std::clamp(ports, 0, kMaxRadioPorts);
    const uint64_t minute = nowMs / kMinuteMs;
    if (!started_) {
        started_ = true;
        minute_ = minute;
        for (int i = 0; i < ports; ++i) ports_[i] = Port{heard[i], sent[i], {}, {}};
        portCount_ = ports;
    }
    for (int i = portCount_; i < ports; ++i) ports_[i] = Port{heard[i], sent[i], {}, {}};
    portCount_ = std::max(portCount_, ports);
    // Minutes with no update in them (a loop asleep) stay empty: what came
    // meanwhile is counted in the minute of the next update.
    const uint64_t steps = std::min<uint64_t>(minute - std::min(minute, minute_), kMinutes);
    for (int i = 0; i < ports; ++i) {
        Port& p = ports_[i];
        if (steps != 0) {
            // The counts up to the last update stay in their minute.
            const size_t last = static_cast<size_t>(minute_ % kMinutes);
            p.heardBase += p.heard[last];
            p.sentBase += p.sent[last];
        }
        for (uint64_t s = 1; s <= steps; ++s) {
            const size_t at = static_cast<size_t>((minute_ + s) % kMinutes);
            p.heard[at] = p.sent[at] = 0;
        }
        const size_t now = static_cast<size_t>(minute % kMinutes);
        p.heard[now] = clamp32(heard[i] - std::min(heard[i], p.heardBase));
        p.sent[now] = clamp32(sent[i] - std::min(sent[i], p.sentBase));
    }
    if (minute > minute_) minute_ = minute;
}

void TrafficHistory::copyTo(int index, RadioPortStatus& out) const {
    if (index < 0 || index >= portCount_) return;
    const Port& p = ports_[index];
    for (int k = 0; k < kMinutes; ++k) {
        const size_t at = static_cast<size_t>((minute_ + 1 + static_cast<uint64_t>(k)) % kMinutes);
        out.heardPerMinute[k] = p.heard[at];
        out.sentPerMinute[k] = p.sent[at];
    }
}

}  // namespace kvx::status
