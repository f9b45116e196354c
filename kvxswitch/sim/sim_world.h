// What every host port of the simulator shares: the settings, the station
// callsign, the simulated channel's monitored frames and the heard list.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kvxswitch/ax25/callsign.h"
#include "kvxswitch/node/heard_list.h"
#include "kvxswitch/sim/monitor_ring.h"
#include "kvxswitch/sim/sim_clock.h"
#include "kvxswitch/sim/sim_settings.h"

namespace kvx {

struct SimWorld {
    SimWorld(const SimSettings& s, const Callsign& own) : settings(s), station(own) {}

    // A frame this station sent on a radio port (the monitor's T).
    void transmitted(uint8_t radioPort, const uint8_t* frame, size_t length, uint64_t tick) {
        ring.push(static_cast<uint8_t>(radioPort | molt::kPortSentBit), frame, length, SimClock::stamp(tick));
        ++framesSent;
    }
    // A frame heard on a radio port (the monitor's R).
    void heard(uint8_t radioPort, const uint8_t* frame, size_t length, uint64_t tick) {
        ring.push(radioPort, frame, length, SimClock::stamp(tick));
        heardList.noteFrame(frame, length, radioPort, tick);
        ++framesHeard;
    }

    SimSettings settings;
    Callsign station;
    MonitorRing ring;
    HeardList heardList;
    uint32_t framesHeard = 0;
    uint32_t framesSent = 0;
};

}  // namespace kvx
