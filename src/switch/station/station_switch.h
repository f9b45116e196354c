// The switch over radios of our own: the host ports over a station core,
// which they own. The fronts that serve the station's links to programs of
// their own (the AGW server) reach the core through station().
#pragma once
#include <memory>
#include <utility>

#include "switch/host/host_ports.h"
#include "switch/station/station.h"

namespace kvx {

class StationSwitch : public HostPorts {
public:
    StationSwitch(std::unique_ptr<Station> station, bool resident)
        : StationSwitch(*station, std::move(station), resident) {}

    Station& station() { return station_; }

private:
    StationSwitch(Station& core, std::unique_ptr<Station>&& owned, bool resident)
        : HostPorts(std::move(owned), resident), station_(core) {}

    Station& station_;
};

}  // namespace kvx
