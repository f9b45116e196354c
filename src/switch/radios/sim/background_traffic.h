// The made-up traffic of the simulated channel on radio ports 1 to 3, the
// way a busy packet channel sounds: beacons and other UI text; keyboard
// conversations between other stations, from SABM and UA through I frames
// with their RR (and now and then a REJ and the frame again) to DISC and UA,
// or a refused connect with DM; NODES broadcasts; NET/ROM circuits between
// two nodes (CON REQ, CON ACK or a busy NAK, INFO, INFO ACK, DISC REQ and
// ACK) carried in the I frames of the nodes' link; an IP datagram over
// NET/ROM now and then; and, rarely, an FRMR.
//
// Each port carries at most one conversation or circuit at a time; a frame
// goes to a port drawn by weight (port 1 is the busiest), and continues what
// runs there or starts something new.
#pragma once
#include <cstdint>

#include "switch/link/callsign.h"
#include "switch/radios/sim/sim_random.h"
#include "switch/radios/sim/traffic_source.h"

namespace kvx {

constexpr int kSimRadioPorts = 3;

class BackgroundTraffic : public TrafficSource {
public:
    // `board` and `echo` beacon on port 1, so that the monitor shows whom to call.
    BackgroundTraffic(uint64_t seed, double framesPerSecond, uint64_t start, const Callsign& board,
                      const Callsign& echo);

    uint64_t nextDue() const override { return next_; }
    void produce(TrafficFrame& out) override;
    void skipTo(uint64_t ms) override;

private:
    enum class Activity { Idle, Conversation, Circuit };

    struct Conversation {
        int a = 0, b = 0;   // station indexes; a called b
        int stage = 0;
        int exchanges = 0;  // I frames still to come
        int sender = 0;     // 0: a, 1: b
        uint8_t vs[2] = {};
        int text = 0;       // the line of the I frame in hand
    };

    struct Circuit {
        int stage = 0;
        int infos = 0;
        int user = 0;        // station index of the user the circuit carries
        uint8_t index[2] = {};  // circuit index and ID of each end
        uint8_t id[2] = {};
        uint8_t tx[2] = {};
        int text = 0;
        bool ackNext = false;  // the next frame is the link's RR
        int lastSender = 0;
    };

    struct PortState {
        Activity activity = Activity::Idle;
        Conversation conversation;
        Circuit circuit;
        uint8_t linkVs[2] = {};  // the nodes' link, which stays up
    };

    void schedule();
    void startSomething(int port, TrafficFrame& out);
    void continueConversation(int port, TrafficFrame& out);
    void continueCircuit(int port, TrafficFrame& out);
    void beacon(int port, TrafficFrame& out);
    void nodesBroadcast(int port, TrafficFrame& out);
    void ipDatagram(int port, TrafficFrame& out);
    void frameReject(int port, TrafficFrame& out);
    // An I frame on the nodes' link from node `from` (0 local, 1 neighbour)
    // whose information is a NET/ROM packet.
    void netRomFrame(int port, int from, const uint8_t* packet, size_t length, TrafficFrame& out);

    SimRandom random_;
    uint64_t meanGapUs_;  // microseconds between frames; 0: no traffic
    uint64_t next_;
    Callsign board_, echo_;
    PortState ports_[kSimRadioPorts];
};

}  // namespace kvx
