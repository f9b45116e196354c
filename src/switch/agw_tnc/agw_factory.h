// Making the AGW backend from the settings file's [agw] table:
//
//   [agw]
//   host = "127.0.0.1"         # the AGW server (default 127.0.0.1)
//   port = 8000                # its TCP port (default 8000)
//   user = "w1abc"             # optional login
//   password_file = "/home/op/agw.pw"  # the password, on the first line of a file...
//   password_env = "AGW_PASSWORD"  # ...or in an environment variable
//
// The password itself is never accepted in the settings file.
#pragma once
#include <memory>
#include <string>

#include "switch/agw_tnc/agw_settings.h"
#include "switch/host/host_ports.h"
#include "switch/settings/settings.h"
#include "switch/settings/switch_environment.h"
#include "common/host/resident_switch.h"

namespace kvx {

// False with one line naming the file and line when the table is wrong or
// the password cannot be had.
bool readAgwSettings(const SwitchSettings& settings, AgwSettings& out, std::string& error);

// The host ports over a TNC reached over AGW, which they own.
std::unique_ptr<HostPorts> makeAgwHostPorts(const AgwSettings& settings, SwitchEnvironment env);

std::unique_ptr<molt::ResidentSwitch> makeAgwSwitch(const SwitchSettings& settings, SwitchEnvironment env,
                                                    std::string& error);

}  // namespace kvx
