// The simulator's radio: one simulated channel of three radio ports that
// share one timeline, with the far stations to connect to and other
// stations' traffic to monitor. To the station it is a RadioSet like any
// other: it hears whole frames through RadioEvents and hands frames to
// send to a port.
//
// The air: a frame takes (length + kFrameOverhead) * 8 / bit_rate of air
// time (none at bit rate 0); a port carries one frame at a time, so a frame
// waits behind the ones before it on a busy port, and every digipeater of
// its path sends it again on the same port. It arrives delay_ms after its
// last sending ends, and delay_ms more for each digipeater. Between our
// station and a far station each frame, either way, is lost with the chance
// of the settings. A frame to a callsign that is no far station is heard by
// nobody. What reaches a station has every digipeater marked repeated, as
// the last one sent it.
//
// Only the times passed to service() and the seed decide what happens: the
// same seed and the same calls give the same frames at the same times.
// After a pause (a suspended machine), other traffic older than 20 s is
// left out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "switch/link/link.h"
#include "switch/radios/radio/radio_set.h"
#include "switch/radios/sim/far_station.h"
#include "switch/radios/sim/sim_random.h"
#include "switch/radios/sim/sim_settings.h"
#include "switch/radios/sim/traffic_source.h"

namespace kvx {

class SimChannel : public RadioSet, private FarAir {
public:
    static constexpr int kPorts = 3;
    static constexpr size_t kFrameOverhead = 4;  // the flags and the FCS around each frame
    static constexpr int kMaxInFlight = 256;
    static constexpr size_t kMaxFrame = molt::ax25::kMaxRadioFrame;
    // After a pause, traffic older than this is not made up at all.
    static constexpr uint64_t kMaxTrafficCatchUpMs = 20000;

    // `farLink`: the far stations' link settings. `startMs`: the monotonic
    // clock now, where the made-up traffic starts. `traffic` null: the
    // made-up traffic of the settings.
    SimChannel(const SimSettings& settings, const ax25::LinkSettings& farLink, uint64_t startMs,
               std::unique_ptr<TrafficSource> traffic = nullptr);
    ~SimChannel() override;

    int count() const override { return kPorts; }
    RadioPort& port(int index) override;
    const RadioPort& port(int index) const override;

    // Frames the loss of the settings took, since the start.
    uint64_t lostFrames() const { return lost_; }
    // Links the far stations have up or coming up.
    int farLinksInUse() const { return far_.linksInUse(); }

private:
    class Port;

    struct InFlight {
        bool used = false;
        bool toFar = false;  // else heard by our station
        uint8_t port = 0;
        uint64_t due = 0;
        uint64_t order = 0;
        size_t length = 0;
        uint8_t bytes[kMaxFrame] = {};
    };

    // What the ports ask of the one channel.
    void service(uint64_t now, RadioEvents& events, bool read);
    bool transmitOwn(uint8_t port, const uint8_t* frame, size_t length);
    uint64_t nextDue() const;

    void farTransmit(uint8_t port, const uint8_t* frame, size_t length, uint64_t now) override;
    // Puts a frame on the air of `port` at `now`; false when there is no room.
    bool onAir(uint8_t port, const uint8_t* frame, size_t length, uint64_t now, bool toFar, bool heard);
    int earliestInFlight() const;  // -1: none
    InFlight& flight(int i) { return inFlight_[static_cast<size_t>(i)]; }
    const InFlight& flight(int i) const { return inFlight_[static_cast<size_t>(i)]; }
    // A far station hears it at its due time, whenever this runs.
    void deliver(int slot, RadioEvents& events);
    bool lose();

    SimSettings settings_;
    FarStations far_;
    std::unique_ptr<TrafficSource> traffic_;
    std::unique_ptr<Port> ports_[kPorts];
    std::unique_ptr<InFlight[]> inFlight_;  // made once
    std::unique_ptr<uint8_t[]> scratch_;    // a frame taken off the air while it is handed on
    std::unique_ptr<TrafficFrame> trafficFrame_;
    uint64_t airFree_[kPorts] = {};  // when each port's air is free again
    uint64_t order_ = 0;
    uint64_t now_ = 0;
    SimRandom lossRandom_;
    uint64_t lossThreshold_ = 0;  // of a 64-bit draw: below it, the frame is lost
    uint64_t lost_ = 0;
};

}  // namespace kvx
