// Which switch the terminal talks to: the settings file decides, and each
// is built from it here.
#pragma once
#include <memory>
#include <string>

#include "switch/settings/switch_environment.h"
#include "common/host/resident_switch.h"

namespace kvx {

struct SwitchSettings;
class Station;

// The host ports a program reaches, and the station core under them when
// the links are ours (the AGW server serves that); null for a software TNC
// that holds its links itself, and for the resident switch's client.
struct BuiltSwitch {
    std::unique_ptr<molt::ResidentSwitch> host;
    Station* station = nullptr;
};

// On failure `host` is null and `error` one line naming the file and, where
// it can, the line.
BuiltSwitch buildSwitch(const SwitchSettings& settings, SwitchEnvironment env, std::string& error);

// The settings file as findSettingsFile() names it, or the built-in
// simulator with its defaults when there is none. On failure returns null and
// sets `error`.
std::unique_ptr<molt::ResidentSwitch> loadSwitch(SwitchEnvironment env, std::string& error);
std::unique_ptr<molt::ResidentSwitch> loadSwitchFrom(const std::string& path, SwitchEnvironment env, std::string& error);
// From settings in hand (an empty path: the defaults).
std::unique_ptr<molt::ResidentSwitch> makeSwitch(const SwitchSettings& settings, SwitchEnvironment env,
                                                 std::string& error);

}  // namespace kvx
