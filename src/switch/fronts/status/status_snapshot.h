// What the station is doing, at one moment, as plain fixed-size records:
// its radio ports with their traffic over the last hour, its links, its
// host ports and the programs on them, the AGW and KISS clients and the
// heard list. The station core and each front fill their own part; the
// switch's --status lines, the web page's JSON and the Prometheus text are
// all written from it. Made once and filled again in place.
#pragma once
#include <cstddef>
#include <cstdint>

#include "switch/link/callsign.h"
#include "switch/node/heard_list.h"
#include "switch/radios/radio/radio_set.h"

namespace kvx::status {

constexpr int kMinutes = 60;       // the traffic chart's span, one bucket a minute
constexpr int kMaxLinks = 128;     // the station core's link table
constexpr int kMaxHostPorts = 64;
constexpr int kMaxClients = 128;   // the AGW server's and the KISS server's together
constexpr int kMaxHeard = HeardList::kCapacity;
constexpr size_t kTextSize = 64;   // a peer's address, a program's name, a radio's place

struct RadioPortStatus {
    uint8_t number = 0;
    char kind[24] = {};  // "KISS port", "simulated port"
    char address[kTextSize] = {};
    bool open = false;
    uint64_t heard = 0, sent = 0;  // frames since the start
    // Frames a minute, oldest first; the last is the minute under way.
    uint32_t heardPerMinute[kMinutes] = {};
    uint32_t sentPerMinute[kMinutes] = {};
};

struct LinkStatus {
    int slot = 0;
    uint8_t radioPort = 0;
    char holder[kTextSize + 16] = {};  // "host port 3", "AGW client 127.0.0.1 port 40000"
    char local[kCallsignTextSize] = {};
    char remote[kCallsignTextSize] = {};
    char via[8 * kCallsignTextSize] = {};  // "W1DIG,W2DIG"
    const char* version = "";              // "2.0", "2.2"
    int window = 0;                        // k in force
    const char* state = "";                // a word of a fixed table
    size_t n1 = 0;                         // the longest information field sent
    bool selectiveReject = false;          // SREJ agreed
    bool negotiated = false;               // by XID
    int outstanding = 0;                   // I frames sent, not yet acknowledged
    int retries = 0;
    uint32_t roundTripMs = 0;              // the smoothed estimate
    uint64_t bytesSent = 0, bytesReceived = 0;
};

struct HostPortStatus {
    uint8_t port = 0;
    char program[kTextSize] = {};  // empty: none
    long pid = 0;
    bool attached = false;
    char link[kCallsignTextSize] = {};  // the far station; empty: no link
    size_t keptBytes = 0;
    size_t sentNotTaken = 0;  // of those, handed to the program and not yet taken by it
    size_t queuedRecords = 0;
};

struct ClientStatus {
    const char* server = "";  // "AGW", "KISS"
    char peer[kTextSize] = {};
    uint64_t connectedSeconds = 0;
};

struct HeardStatus {
    char callsign[kCallsignTextSize] = {};
    uint8_t port = 0;
    uint32_t secondsAgo = 0;
    uint32_t frames = 0;
    char via[8 * (kCallsignTextSize + 1)] = {};  // "W1DIG*,W2DIG"
};

struct Snapshot {
    char station[kCallsignTextSize] = {};
    char backend[16] = {};
    uint64_t uptimeSeconds = 0;
    uint64_t monitorLost = 0;  // monitor lines the web page's reader lost
    RadioPortStatus ports[kMaxRadioPorts];
    int portCount = 0;
    LinkStatus links[kMaxLinks];
    int linkCount = 0;
    HostPortStatus hostPorts[kMaxHostPorts];
    int hostPortCount = 0;
    ClientStatus clients[kMaxClients];
    int clientCount = 0;
    HeardStatus heard[kMaxHeard];
    int heardCount = 0;

    // Empties the lists, keeping the station's name and backend.
    void clearLists() { portCount = linkCount = hostPortCount = clientCount = heardCount = 0; }
    ClientStatus* addClient() { return clientCount < kMaxClients ? &clients[clientCount++] : nullptr; }
    LinkStatus* linkOfSlot(int slot);
};

// What fills a snapshot for those who show it (the web server): the switch
// itself, which knows every front.
class Source {
public:
    virtual ~Source() = default;
    virtual void fill(Snapshot& out) = 0;
};

}  // namespace kvx::status
