// What the switch had to drop for the host port, told in the session window
// so that nothing is lost silently: monitor records its queue had no room
// for, and bytes of received text. One line for each kind, once for a whole
// stretch of losses, never per record: a stretch ends when a second goes by
// with nothing more lost, and its line gives the count for all of it. A
// channel that never calms is told once a minute.
#pragma once
#include <cstdint>

#include "common/platform/monotonic_clock.h"
#include "terminal/screen/session_output.h"
#include "common/host/switch_host.h"

namespace molt {

class LossReport {
public:
    static constexpr uint64_t kQuietMs = 1000;
    static constexpr uint64_t kLongestStretchMs = 60'000;

    LossReport(SwitchHost& host, SessionOutput& output, MonotonicClock& clock)
        : host_(host), output_(output), clock_(clock) {}

    // Every pass: asks the switch what it dropped since the last pass, and
    // tells a stretch that has ended.
    void check();

private:
    void report();
    void reportLine(uint32_t count, const char* one, const char* many);

    SwitchHost& host_;
    SessionOutput& output_;
    MonotonicClock& clock_;
    SwitchLosses stretch_;  // lost so far in the stretch, not yet told
    bool inStretch_ = false;
    uint64_t stretchStartMs_ = 0;
    uint64_t lastLossMs_ = 0;
};

}  // namespace molt
