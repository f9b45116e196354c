// What the node command interpreter asks of the radio side of a substitute
// switch. Each backend (the built-in simulator, the bridges to radio
// software) implements it over its own radio ports, for one host port.
#pragma once
#include <cstdint>
#include <string_view>

#include "switch/link/callsign.h"

namespace kvx {

constexpr int kMaxConnectDigipeaters = 7;
constexpr int kPortDescriptionSize = 48;

struct PortListing {
    uint8_t number = 0;                          // 1-based, as the monitor shows it
    char description[kPortDescriptionSize] = {};  // NUL-terminated
};

struct HeardStation {
    Callsign callsign;
    uint8_t port = 0;
    uint32_t secondsAgo = 0;
    uint32_t frames = 0;
    // The digipeaters of its last frame, as heard (repeated: the H bit set).
    Callsign via[kMaxConnectDigipeaters];
    bool repeated[kMaxConnectDigipeaters] = {};
    uint8_t viaCount = 0;
};

struct ConnectRequest {
    uint8_t port = 0;  // a port the radio listed
    Callsign station;
    Callsign digipeaters[kMaxConnectDigipeaters];
    int digipeaterCount = 0;
};

enum class ConnectOutcome {
    Started,    // the outcome arrives later, from the backend itself
    NoSuchPort,
    LinkInUse,  // a link is up or being set up
    StationInUse,  // another host port has a link to that station on that port
    Failed,     // the radio side cannot connect at all now
};

class NodeRadio {
public:
    virtual ~NodeRadio() = default;
    // Fills at most `max` entries in port order; returns how many.
    virtual int listPorts(PortListing* out, int max) = 0;
    // Stations heard on `port` (0: on every port), most recent first.
    virtual int listHeard(uint8_t port, HeardStation* out, int max) = 0;
    virtual ConnectOutcome connect(const ConnectRequest& request) = 0;
    // Ends the link or the attempt; false when there is none.
    virtual bool disconnect() = 0;
    // One UI frame with the text; false when it cannot be sent.
    virtual bool sendUnproto(uint8_t port, const Callsign& destination, std::string_view text) = 0;
};

// Where the interpreter's replies go: the backend queues them as data
// received on the host port. Every reply line ends with CR.
class NodeOutput {
public:
    virtual ~NodeOutput() = default;
    virtual void nodeText(std::string_view text) = 0;
};

}  // namespace kvx
