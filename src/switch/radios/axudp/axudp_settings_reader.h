// Reading an AXUDP port from its [[kiss.port]] entry, the one with `udp`:
//
//   [[kiss.port]]
//   udp = "192.0.2.1:10093"     # the numeric address it receives on
//   peers = { W2BBB = "w2bbb.example.net:10093", "W3CCC-2" = "[2001:db8::3]" }
//   default_peer = "192.0.2.9"  # for any other callsign (optional)
//   learn = true                # answer a station that calls first where it came from
//   description = "AXUDP to W2BBB"
#pragma once
#include <string>

#include <toml++/toml.h>

#include "switch/radios/axudp/axudp_settings.h"

namespace kvx {

// False with one line naming the file and line when the entry is wrong.
bool readAxudpPort(const toml::table& table, const std::string& path, AxudpPortSettings& out, std::string& error);

}  // namespace kvx
