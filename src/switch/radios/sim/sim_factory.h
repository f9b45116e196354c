// Making the built-in simulator: the station core over the simulated
// channel, with its far stations and its other traffic.
#pragma once
#include <memory>
#include <string>

#include "switch/link/callsign.h"
#include "switch/settings/settings.h"
#include "switch/radios/sim/sim_settings.h"
#include "switch/radios/sim/traffic_source.h"
#include "switch/settings/switch_environment.h"

namespace kvx {

class StationSwitch;

// `traffic` null: the made-up traffic of the settings.
std::unique_ptr<StationSwitch> makeSimSwitch(uint8_t interrupt, const Callsign& station, const SimSettings& sim,
                                             SwitchEnvironment env, std::unique_ptr<TrafficSource> traffic = nullptr);

// From the settings file: the [sim] table, and the capture it names to
// replay; null with the reason in `error`.
std::unique_ptr<StationSwitch> makeSimSwitch(const SwitchSettings& settings, SwitchEnvironment env,
                                             std::string& error);

}  // namespace kvx
