// Which substitute switch the terminal talks to: the settings file decides,
// and each backend is built from it here.
#pragma once
#include <memory>
#include <string>

#include "kvxswitch/switch_environment.h"
#include "switch/resident_switch.h"

namespace kvx {

struct SwitchSettings;

// The settings file as findSettingsFile() names it, or the built-in
// simulator with its defaults when there is none. On failure returns null and
// sets `error` to one line naming the file and, where it can, the line.
std::unique_ptr<molt::ResidentSwitch> loadSwitch(SwitchEnvironment env, std::string& error);
std::unique_ptr<molt::ResidentSwitch> loadSwitchFrom(const std::string& path, SwitchEnvironment env, std::string& error);
// From settings in hand (an empty path: the defaults).
std::unique_ptr<molt::ResidentSwitch> makeSwitch(const SwitchSettings& settings, SwitchEnvironment env,
                                                 std::string& error);

}  // namespace kvx
