// The far stations of the simulated channel: the message board, the echo
// station and the character-test station, each answering connects at its
// callsign with a few links of its own, every one run by a real AX.25 data
// link. What the stations say comes from sim_stations.h; here is how they
// say it: the greeting after a seeded think time, each line answered after
// the reply delay and a seeded jitter, replies in order, and the link ended
// by the station after a reply that hangs up.
//
// Flow control holds end to end, so that no text is lost: a reply goes into
// the link only as its send queue has room, a line is answered only while
// there is room for the longest reply, and while the station has not read
// what it was sent, its link says it is busy.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "switch/link/link.h"
#include "switch/radios/sim/sim_random.h"
#include "switch/radios/sim/sim_settings.h"
#include "switch/radios/sim/sim_stations.h"
#include "switch/radios/sim/traffic_source.h"

namespace kvx {

// Where a far station's frames go: onto the channel.
class FarAir {
public:
    virtual ~FarAir() = default;
    // A frame a far station puts on radio port `port` (1-based) at `now`.
    virtual void farTransmit(uint8_t port, const uint8_t* frame, size_t length, uint64_t now) = 0;
};

class FarStations {
public:
    static constexpr int kStations = 3;
    static constexpr int kLinksPerStation = 8;
    static constexpr int kLinks = kStations * kLinksPerStation;

    FarStations(const SimSettings& settings, const ax25::LinkSettings& link, FarAir& air);
    ~FarStations();
    FarStations(const FarStations&) = delete;
    FarStations& operator=(const FarStations&) = delete;

    // Whether one of the stations has this callsign.
    bool isStation(const Callsign& call) const { return stationIndex(call) >= 0; }
    // A frame heard on `port` that has come all the way along its path to
    // one of the stations.
    void hear(uint8_t port, const ax25::ParsedFrame& frame, uint64_t now);

    // When a station next has timed work (a link's timer, a reply due);
    // kNever for none.
    uint64_t nextDue() const;
    // Does the work due at nextDue().
    void runNext();

    // Links now in use, of all stations.
    int linksInUse() const;

private:
    class FarLink;

    int stationIndex(const Callsign& call) const;
    int findLink(int station, uint8_t port, const ax25::LinkAddress& address) const;
    int freeLink(int station) const;
    void settle(FarLink& link, uint64_t now);
    void answerLines(FarLink& link, uint64_t now);
    bool feed(FarLink& link, uint64_t now);
    uint64_t linkDue(const FarLink& link) const;
    void addReply(FarLink& link, const StationReply& reply, uint64_t due);

    SimSettings settings_;
    FarAir& air_;
    Callsign calls_[kStations];
    StationKind kinds_[kStations];
    SimRandom random_;  // think times and jitter
    uint64_t now_ = 0;  // of the work in hand, for the frames it sends
    std::unique_ptr<FarLink> links_[kLinks];  // station s has links s * kLinksPerStation on
    std::unique_ptr<StationReply> reply_;      // scratch, made once
};

}  // namespace kvx
