// The frame monitor: each record the switch delivers is filtered by the
// monitor settings and, if shown, decoded into lines through the sink.
#pragma once
#include <cstdint>

#include "common/format/char_sink.h"
#include "common/monitor/monitor_record.h"
#include "common/monitor/monitor_settings.h"
#include "common/platform/tick_counter.h"

namespace molt {

class Monitor {
public:
    Monitor(CharSink& out, TickCounter& ticks, MonitorSettings& settings)
        : out_(out), ticks_(ticks), settings_(settings) {}

    // Given the 350-byte fetch buffer of one FetchMonitorFrame.
    void monitorStep(const uint8_t* fetchBuffer);

    // The work copy itself, for a caller that makes each record in it
    // rather than in a fetch buffer (an offline decoder: no switch can
    // overwrite it meanwhile), and the step over what it holds.
    uint8_t* workCopy() { return work_; }
    void stepOverWorkCopy();

private:
    // The digipeater count, or -1 when no address of the source and seven
    // digipeaters carries the extension bit.
    int findAddressEnd() const;
    bool passesKindFilter(uint8_t control) const;
    bool passesPortFilter(uint8_t portByte) const;
    // False for a frame of the operator's own link while those are left out.
    bool passesOwnLinkFilter() const;

    CharSink& out_;
    TickCounter& ticks_;
    MonitorSettings& settings_;
    uint8_t work_[kMonitorFetchSize] = {};
};

}  // namespace molt
