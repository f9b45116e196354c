// What the AGW backend is told: where the server is, the station callsign
// it registers, and an optional login. The password is already read from
// its file or the environment by the factory; it is never in the settings
// file, and nothing here ever writes it anywhere.
#pragma once
#include <cstdint>
#include <string>

#include "switch/link/callsign.h"
#include "switch/capture/capture_settings.h"
#include "common/host/host_interface.h"

namespace kvx {

struct AgwSettings {
    uint8_t interrupt = molt::kDefaultInterrupt;
    std::string host = "127.0.0.1";
    uint16_t port = 8000;
    Callsign callsign;
    std::string user;      // empty: no login
    std::string password;
    // How long the presence check waits for the server's version answer;
    // the engine may start reading a new client up to a second late.
    int answerTimeoutMs = 2000;
    // Every frame heard and sent goes to this capture file too (empty path: none).
    CaptureSettings capture;
};

}  // namespace kvx
