// Frames heard and sent on each radio port, a minute at a time over the
// last hour: a fixed ring of 60 buckets a port, moved on by the monotonic
// clock from the station's running counts.
#pragma once
#include <cstdint>

#include "switch/fronts/status/status_snapshot.h"

namespace kvx::status {

class TrafficHistory {
public:
    // The running counts of `ports` radio ports at `nowMs`; called often
    // (each pass of the loop), so that a frame falls in its own minute.
    void update(uint64_t nowMs, const uint64_t* heard, const uint64_t* sent, int ports);
    // The port's buckets, oldest first, into its status.
    void copyTo(int index, RadioPortStatus& out) const;

private:
    struct Port {
        uint64_t heardBase = 0, sentBase = 0;  // the counts as the current minute began
        uint32_t heard[kMinutes] = {};
        uint32_t sent[kMinutes] = {};
    };
    Port ports_[kMaxRadioPorts];
    int portCount_ = 0;
    uint64_t minute_ = 0;  // of the clock, the one under way
    bool started_ = false;
};

}  // namespace kvx::status
