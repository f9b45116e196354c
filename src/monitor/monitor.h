// The frame monitor: each record the switch delivers is filtered by the
// monitor settings and, if shown, decoded into lines through the sink.
#pragma once
#include <cstdint>

#include "format/char_sink.h"
#include "monitor/monitor_record.h"
#include "monitor/monitor_settings.h"
#include "pc/tick_counter.h"

namespace molt {

class Monitor {
public:
    Monitor(CharSink& out, TickCounter& ticks, MonitorSettings& settings)
        : out_(out), ticks_(ticks), settings_(settings) {}

    // Given the 350-byte fetch buffer of one FetchMonitorFrame.
    void monitorStep(const uint8_t* fetchBuffer);

private:
    // The digipeater count, or -1 when no address of the source and seven
    // digipeaters carries the extension bit.
    int findAddressEnd() const;
    bool passesKindFilter(uint8_t control) const;
    bool passesPortFilter(uint8_t portByte) const;

    CharSink& out_;
    TickCounter& ticks_;
    MonitorSettings& settings_;
    uint8_t work_[kMonitorFetchSize] = {};
};

}  // namespace molt
