// The [sim] table of kvxswitch.toml: what the built-in simulator plays.
//
//   seed = 1                  every session of the same seed and clock is the same
//   reply_delay_ms = 1000     far stations answer after this much ...
//   reply_jitter_ms = 1000    ... plus up to this much more, drawn from the seed
//   monitor_rate = 2.0        frames a second of other traffic on the channel (0: none)
//   board = "W1BBS"           the message board's callsign
//   echo = "W1ECHO"           the echo station's callsign
//   pattern = "W1TEST"        the character-test station's callsign
//   replay = "file.kiss"      play a KISS capture in place of the made-up traffic
//   replay_interval_ms = 500  one frame of the capture each this often
//   bit_rate = 9600           of the channel's air, bits a second (0: frames take no air time)
//   tx_queue_ms = 2000        the air time a port holds of our frames not yet sent, at most
//   loss = 0.0                the chance a frame between this station and a far one is lost (up to 0.9)
//   delay_ms = 400            a frame arrives this long after it was sent, and as much more per digipeater
//   version = "2.2"           the links' AX.25 version, ours and the far stations' ("2.0" or "2.2")
// and, from the top level, the capture file that every frame of the channel
// is written to.
#pragma once
#include <cstdint>
#include <string>

#include "switch/link/callsign.h"
#include "switch/capture/capture_settings.h"
#include "switch/radios/radio/radio_port.h"
#include "switch/settings/settings.h"

namespace kvx {

struct SimSettings {
    uint64_t seed = 1;
    uint32_t replyDelayMs = 1000;
    uint32_t replyJitterMs = 1000;
    double monitorRate = 2.0;
    Callsign board;
    Callsign echo;
    Callsign pattern;
    std::string replay;  // resolved against the settings file's folder
    uint32_t replayIntervalMs = 500;
    uint32_t bitRate = 9600;
    uint32_t txQueueMs = kDefaultTxQueueMs;
    bool version22 = true;
    double loss = 0.0;
    uint32_t delayMs = 400;
    CaptureSettings capture;

    SimSettings();
};

bool readSimSettings(const SwitchSettings& settings, SimSettings& out, std::string& error);

}  // namespace kvx
