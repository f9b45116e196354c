// Making the KISS backend from the settings file. The station callsign is
// the top-level `callsign`; each radio port is a [[kiss.port]] entry, radio
// port 1 the first:
//
//   backend = "kiss"
//   callsign = "W1ABC-1"
//
//   [kiss]
//   window = 4          # k, I frames outstanding (1-7)
//   retries = 10        # N2
//   paclen = 128        # the longest information field sent (1-512)
//   t1_ms = 3000        # T1 before a round trip is measured, per hop each way
//   t2_ms = 300         # how long an acknowledgement may wait
//   t3_s = 180          # an idle link is probed after this
//
//   [[kiss.port]]       # a software TNC's KISS TCP port
//   tcp = "127.0.0.1:8001"
//   kiss_port = 0       # the TNC port nibble of the KISS command byte (0-15)
//
//   [[kiss.port]]       # a TNC on a serial line: raw, 8N1, no flow control
//   serial = "/dev/ttyUSB0"
//   speed = 9600        # 1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200
//   txdelay = 30        # KISS parameters sent whenever the port opens, each
//   persist = 63        #   0-255 (TXDELAY and SLOTTIME in 10 ms units)
//   slottime = 10
//   description = "2 m 1200 bd"  # what PORTS shows
#pragma once
#include <memory>
#include <string>

#include "switch/radios/kiss/kiss_settings.h"
#include "switch/settings/settings.h"
#include "switch/settings/switch_environment.h"

namespace kvx {

// False with one line naming the file and line when the table is wrong.
bool readKissSettings(const SwitchSettings& settings, KissSettings& out, std::string& error);

class Station;
class StationSwitch;

// The station core over the TNCs of the settings.
std::unique_ptr<Station> makeKissStation(const KissSettings& kiss, SwitchEnvironment env);
// ... and its host ports over it.
std::unique_ptr<StationSwitch> makeKissSwitch(const KissSettings& kiss, SwitchEnvironment env);

}  // namespace kvx
