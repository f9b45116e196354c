// The simulator as a station: our own link layer over the simulated channel.
#include "switch/radios/sim/sim_factory.h"

#include "switch/radios/sim/replay_traffic.h"
#include "switch/radios/sim/sim_channel.h"
#include "switch/station/station_switch.h"

namespace kvx {

std::unique_ptr<StationSwitch> makeSimSwitch(uint8_t interrupt, const Callsign& station, const SimSettings& sim,
                                             SwitchEnvironment env, std::unique_ptr<TrafficSource> traffic) {
    StationSettings settings;
    settings.interrupt = interrupt;
    settings.callsign = station;
    settings.capture = sim.capture;
    settings.link.version22 = sim.version22;
    settings.link.bitRate = sim.bitRate;
    // The far stations run the same link layer with the same settings.
    auto channel = std::make_unique<SimChannel>(sim, settings.link, env.clock.milliseconds(), std::move(traffic));
    return std::make_unique<StationSwitch>(std::make_unique<Station>(settings, std::move(channel), env), env.resident);
}

std::unique_ptr<StationSwitch> makeSimSwitch(const SwitchSettings& settings, SwitchEnvironment env,
                                             std::string& error) {
    SimSettings sim;
    if (!readSimSettings(settings, sim, error)) return nullptr;
    std::unique_ptr<TrafficSource> traffic;
    if (!sim.replay.empty()) {
        traffic = ReplayTraffic::load(sim.replay, sim.replayIntervalMs, env.clock.milliseconds(), error);
        if (!traffic) {
            error = printableMessage(error);  // the path came from the settings file
            return nullptr;
        }
    }
    return makeSimSwitch(settings.interrupt, settings.callsign, sim, env, std::move(traffic));
}

}  // namespace kvx
