// What [kiss_server] of kvxswitch.toml asks of the resident switch: where
// its KISS server listens (the table's presence turns it on), which radio
// port a client reaches (one, at KISS port 0, or each at its own nibble),
// whether clients may tune the shared TNCs, and the bounds on clients, on
// what is queued to one and on its frames waiting toward a radio. Off when
// the table is absent.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "switch/settings/settings.h"

namespace kvx {

constexpr int kKissServerMaxClients = 64;
constexpr int kKissServerMaxFramesQueued = 64;

struct KissServerSettings {
    bool enabled = false;
    std::string host = "127.0.0.1";
    uint16_t port = 8001;
    uint8_t radioPort = 0;  // 0: KISS port n is radio port n + 1; else the one radio port, at KISS port 0
    bool allowRemote = false;
    bool passParameters = false;
    int maxClients = 16;
    size_t clientQueueBytes = 64 * 1024;
    int maxFramesQueued = 8;  // a client's frames the radio has not yet sent
};

// Reads [kiss_server] (left disabled when it is absent). KISS has no login:
// a listen address outside loopback is refused unless allow_remote is true;
// so is a backend without a station core of ours (kiss and sim have one).
bool readKissServerSettings(const SwitchSettings& settings, KissServerSettings& out, std::string& error);

}  // namespace kvx
