// What [agw_server] of kvxswitch.toml asks of the resident switch: where its
// AGW server listens (its presence alone turns the server on), the password
// file that makes clients log in, and the bounds on clients and on what is
// queued to one. Off when the table is absent.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "switch/fronts/agw_server/agw_passwords.h"
#include "switch/settings/settings.h"

namespace kvx {

struct AgwServerSettings {
    bool enabled = false;
    std::string host = "127.0.0.1";
    uint16_t port = 8000;
    std::string passwordFile;  // empty: no login asked for
    int maxClients = 16;
    int maxClientsPerAddress = 8;  // from one address, so that one cannot take every place
    size_t clientQueueBytes = 256 * 1024;
};

constexpr int kAgwServerMaxClients = 64;
// What the server may hand the daemon's poll: its listener, its clients
// and its login checks.
constexpr int kAgwServerMaxDescriptors = 2 + kAgwServerMaxClients;

// Reads [agw_server] (left disabled when it is absent) and, when it names
// one, the password file into `passwords`. A listen address outside loopback
// is refused unless a password file is given; so is a backend other than
// kiss, whose link layer the server serves.
bool readAgwServerSettings(const SwitchSettings& settings, AgwServerSettings& out, AgwPasswords& passwords,
                           std::string& error);

// Whether `host` (a name or a literal address) is this machine's loopback.
bool loopbackHost(const std::string& host);

}  // namespace kvx
