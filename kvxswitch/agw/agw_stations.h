// What the AGW backend knows of the radio side for the node commands: the
// server's radio ports (from its port list) and the stations heard in the
// monitored frames, most recent first, in fixed storage.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kvxswitch/ax25/callsign.h"
#include "kvxswitch/node/node_radio.h"

namespace kvx {

class AgwStations {
public:
    static constexpr int kMaxPorts = 16;
    static constexpr int kMaxHeard = 32;

    // The port list as the server sends it: "2;Port1 name;Port2 name;"; the
    // first number is the count, and only that many names are taken.
    void setPorts(const uint8_t* text, size_t length);
    int listPorts(RadioPort* out, int max) const;
    bool hasPort(uint8_t number) const { return number >= 1 && number <= portCount_; }

    // A frame from `call` on radio port `port` (1-based) at `nowMs`, on a
    // clock that never steps back.
    void heard(const Callsign& call, uint8_t port, uint64_t nowMs);
    // On `port`, or every port for 0.
    int listHeard(uint8_t port, HeardStation* out, int max, uint64_t nowMs) const;

private:
    struct Heard {
        Callsign call;
        uint8_t port = 0;
        uint64_t ms = 0;
        uint32_t frames = 0;
    };

    RadioPort ports_[kMaxPorts];
    int portCount_ = 0;
    Heard heard_[kMaxHeard];
    int heardCount_ = 0;
};

}  // namespace kvx
