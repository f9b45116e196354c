// One AX.25 version 2.0 data link (modulo 8) between this station and a far
// one along a digipeater path: connection set-up with SABM / UA / DM,
// release with DISC / UA / DM, I frames within a window of k, RR, RNR and
// REJ, the poll/final rule, T1 from a smoothed round-trip estimate, T2 to
// gather acknowledgements, T3 to probe an idle link, N2 retries, FRMR for a
// frame it cannot accept, and busy conditions both ways.
//
// It is pure logic: frames come in already parsed and addressed to this
// link, frames to send go out through the sink, and the time is whatever
// the owner passes in (milliseconds of a clock that never goes back). Its
// storage is fixed: a queue of bytes to send, cut into I frames of at most
// PACLEN bytes, and the frames sent but not yet acknowledged.
//
// The states and what moves between them:
//   Disconnected        -- connect(): SABM          -> AwaitingConnection
//                       -- SABM heard: UA           -> Connected
//   AwaitingConnection  -- UA (F=1)                 -> Connected      "CONNECTED"
//                       -- DM (F=1)                 -> Disconnected   "BUSY"
//                       -- T1 after N2 retries      -> Disconnected   "Failure"
//   Connected           -- T1 or T3: RR/RNR (P=1)   -> TimerRecovery
//                       -- DISC heard: UA, or DM    -> Disconnected   "DISCONNECTED"
//                       -- disconnect(): DISC       -> AwaitingRelease
//                       -- a frame it cannot take: FRMR -> FrameReject
//   TimerRecovery       -- response with F=1        -> Connected
//                       -- T1 after N2 retries: DM  -> Disconnected   "Failure"
//   AwaitingRelease     -- UA (F=1), DM, or N2 out  -> Disconnected   "DISCONNECTED"
//   FrameReject         -- SABM: UA (link reset)    -> Connected
//                       -- DISC, DM                 -> Disconnected   "DISCONNECTED"
//                       -- T1 after N2 retries      -> Disconnected   "Failure"
//
// Choices a radio link makes easier to live with:
//   - a SABM heard again before anything else has come from the far
//     station is a retry of the one already answered (its UA was lost):
//     it is answered with UA and the link is not reset, so that frames
//     already sent keep their numbers;
//   - a UA heard while connected is a late copy and is passed over;
//   - while the far station is busy (RNR) it is polled every T1 without
//     counting retries, for as long as it answers;
//   - disconnect() first lets what is queued be sent and acknowledged, and
//     a second disconnect() (or release()) ends the link at once.
#pragma once
#include <cstddef>
#include <cstdint>

#include "switch/link/link_frame.h"
#include "switch/link/link_timer.h"
#include "switch/link/link_event.h"

namespace kvx::ax25 {

enum class LinkState : uint8_t {
    Disconnected = 0,
    AwaitingConnection = 1,
    Connected = 2,
    AwaitingRelease = 3,
    TimerRecovery = 4,
    FrameReject = 5,
};

struct LinkSettings {
    int window = 4;           // k: I frames outstanding, 1 to 7
    int retries = 10;         // N2
    size_t paclen = 128;      // the longest information field sent, 1 to 256
    uint32_t t1Ms = 3000;     // T1 before any round trip is measured, for a direct path
    uint32_t t2Ms = 300;      // how long an acknowledgement may wait to go with other frames
    uint32_t t3Ms = 180000;   // an idle link is probed after this
};

class Link;

// What a link asks of its owner.
class LinkSink {
public:
    virtual ~LinkSink() = default;
    // A frame to put on the air (addresses first, no FCS).
    virtual void linkTransmit(Link& link, const uint8_t* frame, size_t length) = 0;
    // Information received in order, each byte once.
    virtual void linkReceived(Link& link, const uint8_t* data, size_t length) = 0;
    // What the operator is told.
    virtual void linkEvent(Link& link, LinkEvent event) = 0;
    // Whether an I frame may go now; while not, the link keeps its data,
    // and its T1 has not started for it, until resume().
    virtual bool linkMayTransmit(const Link& link) {
        (void)link;
        return true;
    }
};

class Link {
public:
    static constexpr size_t kQueueSize = 4096;

    Link(LinkSink& sink, const LinkSettings& settings) : sink_(sink), settings_(settings) {
        rtt_.reset(settings_.t1Ms);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Who the link is between; only while Disconnected.
    void setAddress(const LinkAddress& address);
    const LinkAddress& address() const { return address_; }

    // The operator's side.
    void connect(uint64_t now);
    void disconnect(uint64_t now);
    void release(uint64_t now);  // DISC at once, whatever is still queued
    // Queues bytes to send; returns how many were taken (the rest does not fit).
    size_t send(const uint8_t* data, size_t count, uint64_t now);
    // The owner cannot take more received information for now.
    void setOwnBusy(bool busy, uint64_t now);
    // The sink may take I frames again.
    void resume(uint64_t now) { pump(now); }

    // A frame addressed to this link, with its path complete.
    void receive(const ParsedFrame& frame, uint64_t now);
    // Runs the timers that are due.
    void tick(uint64_t now);
    uint64_t nextDeadline() const;

    LinkState state() const { return state_; }
    bool up() const { return state_ == LinkState::Connected || state_ == LinkState::TimerRecovery; }
    int outstanding() const { return (vs_ - va_) & 7; }
    int retryCount() const { return rc_; }
    size_t queued() const { return queueSize_ + unackedBytes(); }
    size_t queueRoom() const { return kQueueSize - queueSize_; }
    bool peerBusy() const { return peerBusy_; }
    uint32_t currentT1() const { return rtt_.t1(); }
    uint32_t roundTripMs() const { return rtt_.srt(); }  // the smoothed estimate

private:
    struct Segment {
        uint16_t length = 0;
        uint8_t bytes[kMaxInfo] = {};
    };

    // States.
    void inDisconnected(const ParsedFrame& f, uint64_t now);
    void inAwaitingConnection(const ParsedFrame& f, uint64_t now);
    void inAwaitingRelease(const ParsedFrame& f, uint64_t now);
    void inInformationTransfer(const ParsedFrame& f, uint64_t now);
    void inFrameReject(const ParsedFrame& f, uint64_t now);
    void onInformation(const ParsedFrame& f, uint64_t now);
    void onSupervisory(const ParsedFrame& f, uint64_t now);
    void onT1(uint64_t now);

    void enterConnected(uint64_t now);
    void resetSequence();
    void reestablish(uint64_t now);
    void enterDisconnected(LinkEvent event);
    void rejectFrame(const ParsedFrame& f, uint8_t reasons, uint64_t now);

    // Sending.
    void pump(uint64_t now);
    void sendInformation(int offset, bool again, uint64_t now);
    void sendSupervisory(Supervisory kind, bool command, bool pollFinal);
    void sendReceiveReady(bool command, bool pollFinal);  // RR, or RNR while busy
    void sendUnnumbered(Unnumbered kind, bool command, bool pollFinal, const uint8_t* info = nullptr,
                        size_t infoLength = 0);
    void transmit(Role role, uint8_t control, const uint8_t* info = nullptr, size_t infoLength = 0,
                  bool withPid = false);
    void acknowledgementSent();

    // Sequence numbers.
    bool validNr(uint8_t nr) const { return ((nr - va_) & 7) <= ((vs_ - va_) & 7); }
    void acknowledge(uint8_t nr);
    void checkAcknowledged(uint8_t nr, uint64_t now);
    void startT1(uint64_t now, uint32_t durationMs, bool measurable);

    void clearQueues();
    size_t unackedBytes() const;
    Segment& segment(int offset) { return unacked_[(first_ + offset) % 8]; }

    LinkSink& sink_;
    LinkSettings settings_;
    LinkAddress address_;
    LinkState state_ = LinkState::Disconnected;

    uint8_t vs_ = 0, va_ = 0, vr_ = 0;
    int rc_ = 0;
    bool peerBusy_ = false;
    bool ownBusy_ = false;
    bool rejectSent_ = false;      // the reject exception: one REJ until the gap is filled
    bool ackPending_ = false;
    bool heardSinceUp_ = false;    // anything but SABM from the far station since the link came up
    bool draining_ = false;        // disconnect() waits for the queue to empty
    bool reestablishing_ = false;  // SABM again after an FRMR: the operator keeps the link
    bool timing_ = false;          // T1 runs for frames sent once only: its time is a clean sample
    uint8_t frmr_[3] = {};         // the FRMR being repeated in FrameReject

    LinkTimer t1_, t2_, t3_;
    RoundTrip rtt_;

    uint8_t queue_[kQueueSize] = {};
    size_t queueHead_ = 0, queueSize_ = 0;
    Segment unacked_[8];
    int first_ = 0;   // the slot of V(A)
    int stored_ = 0;  // segments from V(A) on, sent at least once

    uint8_t frame_[kMaxLinkFrame] = {};
};

}  // namespace kvx::ax25
