// What every host port of the simulator shares: the settings, the station
// callsign, the simulated channel's monitored frames, the heard list and the
// capture file that every frame of the channel goes to. Frames come with the
// millisecond of the monotonic clock they happen at, for the heard list; the
// records and the capture are stamped with the tick counter as of the
// request that made them (`tick`, carried over midnight).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "kvxswitch/ax25/callsign.h"
#include "kvxswitch/capture/capture_file.h"
#include "kvxswitch/node/heard_list.h"
#include "kvxswitch/host/monitor_ring.h"
#include "kvxswitch/host/sim_clock.h"
#include "kvxswitch/sim/sim_settings.h"

namespace kvx {

struct SimWorld {
    static constexpr int kChannelPorts = 3;

    SimWorld(const SimSettings& s, const Callsign& own) : settings(s), station(own) {}

    // A frame this station sent on a radio port (the monitor's T).
    void transmitted(uint8_t radioPort, const uint8_t* frame, size_t length) {
        ring.push(static_cast<uint8_t>(radioPort | molt::kPortSentBit), frame, length, SimClock::stamp(tick));
        captured(radioPort, true, frame, length);
        ++framesSent;
        if (radioPort >= 1 && radioPort <= kChannelPorts) ++sentOn[radioPort - 1];
    }
    // A frame heard on a radio port (the monitor's R).
    void heard(uint8_t radioPort, const uint8_t* frame, size_t length, uint64_t atMs) {
        ring.push(radioPort, frame, length, SimClock::stamp(tick));
        heardList.noteFrame(frame, length, radioPort, atMs);
        captured(radioPort, false, frame, length);
        ++framesHeard;
        if (radioPort >= 1 && radioPort <= kChannelPorts) ++heardOn[radioPort - 1];
    }
    void captured(uint8_t radioPort, bool sent, const uint8_t* frame, size_t length) {
        if (capture)
            capture->frame(radioPort, sent, frame, length,
                           captureMidnight + static_cast<int64_t>(SimClock::microsecondsFromTicks(tick)));
    }

    SimSettings settings;
    Callsign station;
    MonitorRing ring;
    HeardList heardList;
    std::unique_ptr<CaptureFile> capture;  // null: none
    int64_t captureMidnight = 0;  // wall clock, microseconds, at tick 0
    uint64_t tick = 0;            // the tick counter as of the request in hand
    uint32_t framesHeard = 0;
    uint32_t framesSent = 0;
    uint64_t heardOn[kChannelPorts] = {};  // per radio port, for the status
    uint64_t sentOn[kChannelPorts] = {};
};

}  // namespace kvx
