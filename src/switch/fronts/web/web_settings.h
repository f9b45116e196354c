// What [web] of kvxswitch.toml asks of the resident switch: where the
// station page is served (the table's presence and its listen address turn
// it on), the password file that makes browsers log in, and the bounds on
// clients and what is queued to one. Off when the table is absent.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "switch/fronts/agw_server/agw_passwords.h"
#include "switch/settings/settings.h"

namespace kvx {

constexpr int kWebMaxClients = 64;

struct WebSettings {
    bool enabled = false;
    std::string host = "127.0.0.1";
    uint16_t port = 8080;
    std::string passwordFile;  // empty: no login asked for (loopback only)
    int maxClients = 16;
    size_t clientQueueBytes = 256 * 1024;
};

// Reads [web] (left disabled when it is absent) and the password file it
// names into `passwords`, with the AGW server's rules for that file. A
// listen address outside loopback is refused without a password file; so is
// a backend without a station core of ours (kiss and sim have one).
bool readWebSettings(const SwitchSettings& settings, WebSettings& out, AgwPasswords& passwords, std::string& error);

}  // namespace kvx
