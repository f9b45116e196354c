// The station core's part of the status: its radio ports (with the hour of
// traffic this keeps), its links and its heard list.
#pragma once
#include <cstdint>

#include "switch/fronts/status/status_snapshot.h"
#include "switch/fronts/status/traffic_history.h"
#include "switch/station/station.h"

namespace kvx::status {

class StationStatus {
public:
    StationStatus(Station& station, uint64_t startMs) : station_(station), startMs_(startMs) {}

    // Moves the traffic history on; each pass of the loop.
    void update(uint64_t nowMs);
    // Everything the station core knows into `out`; the links' holders are
    // left blank for the fronts that hold them to name.
    void fill(Snapshot& out, uint64_t nowMs);

    Station& station() { return station_; }

private:
    Station& station_;
    uint64_t startMs_;
    TrafficHistory history_;
};

// A callsign as the monitor writes it, "W1BBS-1".
void callText(const Callsign& call, char (&out)[kCallsignTextSize]);

}  // namespace kvx::status
