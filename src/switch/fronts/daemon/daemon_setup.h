// What the resident switch makes of its settings at start: which backend it
// runs (a file that names "resident" for its terminals names the switch's
// own backend in [resident]), the interrupt (KVXCFG.BIN's, as the terminals
// in the folder read it), the socket's place and who may use it.
#pragma once
#include <string>

#include "switch/fronts/daemon/switch_daemon.h"
#include "switch/fronts/resident/resident_settings.h"
#include "switch/settings/settings.h"

namespace kvx {

// Byte 70 of KVXCFG.BIN in `folder`; false when there is no such file (then
// `error` is empty) or it is short (then `error` says so).
bool readConfigInterrupt(const std::string& file, uint8_t& out, std::string& error);

// Turns the settings into the backend's and the daemon's; `socketOverride`
// (the --socket option) wins over the settings.
bool prepareDaemon(SwitchSettings& settings, const std::string& configFile, const std::string& socketOverride,
                   DaemonOptions& options, std::string& error);

}  // namespace kvx
