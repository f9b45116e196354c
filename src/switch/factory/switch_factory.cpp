// The table of backends and what builds each.
#include "switch/factory/switch_factory.h"

#include <string_view>

#include "switch/agw_tnc/agw_factory.h"
#include "switch/capture/capture_file.h"
#include "switch/host/host_ports.h"
#include "switch/radios/kiss/kiss_factory.h"
#include "switch/fronts/resident/resident_client.h"
#include "switch/settings/settings.h"
#include "switch/radios/sim/sim_factory.h"
#include "switch/station/station_switch.h"

namespace kvx {
namespace {

using Maker = BuiltSwitch (*)(const SwitchSettings&, SwitchEnvironment, std::string&);

// The host ports over a station core of our own.
BuiltSwitch hosted(std::unique_ptr<StationSwitch> host) {
    BuiltSwitch built;
    built.station = &host->station();
    built.host = std::move(host);
    return built;
}

BuiltSwitch makeSim(const SwitchSettings& settings, SwitchEnvironment env, std::string& error) {
    std::unique_ptr<StationSwitch> sim = makeSimSwitch(settings, env, error);
    return sim ? hosted(std::move(sim)) : BuiltSwitch{};
}

// The terminal as a client of the resident switch running on its own.
BuiltSwitch makeResidentClient(const SwitchSettings& settings, SwitchEnvironment env, std::string& error) {
    ResidentSettings resident;
    if (!readResidentSettings(settings, resident, error)) return {};
    return {std::make_unique<ResidentClient>(resident, env.clock), nullptr};
}

BuiltSwitch makeKiss(const SwitchSettings& settings, SwitchEnvironment env, std::string& error) {
    KissSettings kiss;
    if (!readKissSettings(settings, kiss, error)) return {};
    return hosted(makeKissSwitch(kiss, env));
}

BuiltSwitch makeAgw(const SwitchSettings& settings, SwitchEnvironment env, std::string& error) {
    return {makeAgwSwitch(settings, env, error), nullptr};
}

struct Backend {
    std::string_view name;
    Maker make;
};

// Backends named in settings but not in this table are refused with a
// message saying so.
constexpr Backend kBackends[] = {
    {"sim", makeSim},
    {"agw", makeAgw},
    {"kiss", makeKiss},
    {"resident", makeResidentClient},
};

}  // namespace

BuiltSwitch buildSwitch(const SwitchSettings& settings, SwitchEnvironment env, std::string& error) {
    // A capture file is only ever added to: anything else at its path
    // refuses the start before the switch has written a byte.
    std::string refused;
    if (!settings.capture.path.empty() && !captureTargetUsable(settings.capture, refused)) {
        error = printableMessage(settings.capture.path + ": refused as the capture file (" + refused +
                                 "); it is left as it is: name another file in \"capture\" of " + settings.path +
                                 ", or move this one away");
        return {};
    }
    for (const Backend& b : kBackends)
        if (b.name == settings.backend) return b.make(settings, env, error);
    error = settingsError(settings.path.empty() ? std::string("settings") : settings.path, settings.backendSource,
                          "backend \"" + settings.backend + "\" is not built in (use sim, agw, kiss or resident)");
    return {};
}

std::unique_ptr<molt::ResidentSwitch> makeSwitch(const SwitchSettings& settings, SwitchEnvironment env,
                                                 std::string& error) {
    return buildSwitch(settings, env, error).host;
}

std::unique_ptr<molt::ResidentSwitch> loadSwitchFrom(const std::string& path, SwitchEnvironment env,
                                                     std::string& error) {
    SwitchSettings settings;
    if (!path.empty() && !readSettingsFile(path, settings, error)) return nullptr;
    return makeSwitch(settings, env, error);
}

std::unique_ptr<molt::ResidentSwitch> loadSwitch(SwitchEnvironment env, std::string& error) {
    return loadSwitchFrom(findSettingsFile(), env, error);
}

}  // namespace kvx
