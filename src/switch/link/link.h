// One AX.25 data link between this station and a far one along a
// digipeater path, in version 2.0 (modulo 8, SABM) or version 2.2 (modulo
// 128, SABME, selective reject, XID), chosen per link: connection set-up
// with SABM(E) / UA / DM, release with DISC / UA / DM, I frames within a
// window of k, RR, RNR, REJ and SREJ, the poll/final rule, T1 from the
// measured round trip of I frames plus the air time of what is still to go
// out, T2 to gather acknowledgements of a whole burst, T3 to probe an idle
// link, N2 retries, FRMR for a frame it cannot accept, and busy conditions
// both ways.
//
// It is pure logic: frames come in already parsed and addressed to this
// link, frames to send go out through the sink, and the time is whatever
// the owner passes in (milliseconds of a clock that never goes back). Its
// storage is fixed: a queue of bytes to send, cut into I frames of at most
// PACLEN bytes, the frames sent but not yet acknowledged, and the frames
// received out of order on a selective-reject link.
//
// The states and what moves between them:
//   Disconnected        -- connect(): SABME (SABM for v2.0) -> AwaitingConnection
//                       -- SABM or SABME heard: UA -> Connected (modulo 8 or 128)
//   AwaitingConnection  -- UA (F=1)                 -> Connected      "CONNECTED"
//                       -- DM or FRMR to SABME: SABM at once (v2.0 from then on)
//                       -- DM (F=1) to SABM         -> Disconnected   "BUSY"
//                       -- T1 after N2 retries      -> Disconnected   "Failure"
//   Connected           -- T1 or T3: RR/RNR (P=1)   -> TimerRecovery
//                       -- DISC heard: UA, or DM    -> Disconnected   "DISCONNECTED"
//                       -- disconnect(): DISC       -> AwaitingRelease
//                       -- a frame it cannot take: FRMR -> FrameReject
//   TimerRecovery       -- response with F=1, or anything acknowledging all
//                          that is outstanding      -> Connected
//                       -- T1 after N2 retries: DM  -> Disconnected   "Failure"
//   AwaitingRelease     -- UA (F=1), DM, or N2 out  -> Disconnected   "DISCONNECTED"
//   FrameReject         -- SABM(E): UA (link reset) -> Connected
//                       -- DISC, DM                 -> Disconnected   "DISCONNECTED"
//                       -- T1 after N2 retries      -> Disconnected   "Failure"
//
// A v2.2 link that fails before anything has gone through (DM or FRMR
// after the XID, or its retries out) is called again at once with SABM,
// without telling the operator: no peer strands a link for its version.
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
//     a second disconnect() (or release()) ends the link at once;
//   - an XID answer that comes after we stopped waiting for it is taken;
//   - on a link that agreed SREJ, an RR heard after our window was off the
//     air that acknowledges less than we sent has the first frame it leaves
//     out sent again at once, as an SREJ would, instead of after T1 and a
//     poll.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "switch/link/link_frame.h"
#include "switch/link/link_timer.h"
#include "switch/link/link_event.h"
#include "switch/link/link_xid.h"

namespace kvx::ax25 {

enum class LinkState : uint8_t {
    Disconnected = 0,
    AwaitingConnection = 1,
    Connected = 2,
    AwaitingRelease = 3,
    TimerRecovery = 4,
    FrameReject = 5,
};

constexpr int kMaxWindow = 127;  // k of a modulo-128 link at most

struct LinkSettings {
    int window = 4;            // MAXFRAME: k of a v2.0 (modulo 8) link, 1 to 7
    int extendedWindow = 32;   // EMAXFRAME: k of a v2.2 (modulo 128) link, 1 to 127
    int retries = 10;          // N2
    size_t paclen = 128;       // N1: the longest information field sent, 1 to 512
    uint32_t t1Ms = 3000;      // T1 before any round trip is measured, for a direct path
    uint32_t t2Ms = 300;       // the least an acknowledgement waits for more frames of a burst
    uint32_t t3Ms = 180000;    // an idle link is probed after this
    bool version22 = true;     // call with SABME and take SABME; false: v2.0 alone
    bool xid = true;           // negotiate with XID on a v2.2 link that we called
    uint32_t bitRate = 0;      // of the radio channel, bits a second; 0: frames take no air time
};

// What a link has agreed with its far station, for the status pages.
struct LinkStatus {
    int version = 20;          // 20 or 22
    int modulo = 8;
    int window = 0;            // k in force
    size_t n1 = 0;             // the longest information field sent
    int retries = 0;           // N2 in force
    bool selectiveReject = false;
    bool halfDuplex = true;
    bool negotiated = false;   // an XID exchange set these
    int outstanding = 0;
    int retryCount = 0;
    uint32_t srtMs = 0;        // the smoothed round trip
    uint32_t t1Ms = 0;
    uint64_t bytesSent = 0, bytesReceived = 0;  // information, each byte once
    uint64_t framesResent = 0;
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
    // The far station took our call only as v2.0 after refusing or failing
    // v2.2: worth remembering for the next call to it.
    virtual void linkFellBack(Link&) {}
};

class Link {
public:
    static constexpr size_t kQueueSize = 4096;
    static constexpr int kSlots = kMaxWindow + 1;  // one per sequence number of modulo 128
    // SABME tries before a silent peer is called with SABM instead.
    static constexpr int kSabmeTries = 3;
    static constexpr int kXidTries = 2;  // then the defaults stay

    Link(LinkSink& sink, const LinkSettings& settings) : sink_(sink), settings_(settings) {
        rtt_.reset(settings_.t1Ms);
        defaults();
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Who the link is between; only while Disconnected.
    void setAddress(const LinkAddress& address);
    const LinkAddress& address() const { return address_; }
    // Settings of the radio port the link is on; only while Disconnected.
    void setSettings(const LinkSettings& settings);
    const LinkSettings& settings() const { return settings_; }
    // The next call goes out with SABM alone (a far station known for v2.0);
    // only while Disconnected, and for that call.
    void callVersion20(bool v20) {
        if (state_ == LinkState::Disconnected) forceV20_ = v20;
    }

    // The operator's side.
    void connect(uint64_t now);
    void disconnect(uint64_t now);
    void release(uint64_t now);  // DISC at once, whatever is still queued
    // Queues bytes to send; returns how many were taken (the rest does not fit).
    size_t send(const uint8_t* data, size_t count, uint64_t now);
    // The owner cannot take more received information for now.
    void setOwnBusy(bool busy, uint64_t now);
    // The sink may take I frames again.
    void resume(uint64_t now) {
        now_ = now;
        pump(now);
    }

    // A frame addressed to this link, with its path complete.
    void receive(const ParsedFrame& frame, uint64_t now);
    // Runs the timers that are due.
    void tick(uint64_t now);
    uint64_t nextDeadline() const;

    LinkState state() const { return state_; }
    bool up() const { return state_ == LinkState::Connected || state_ == LinkState::TimerRecovery; }
    int outstanding() const { return (vs_ - va_) & mask(); }
    bool extended() const { return extended_; }
    int window() const;
    LinkStatus status() const;
    int retryCount() const { return rc_; }
    size_t queued() const { return queueSize_ + unackedBytes(); }
    size_t queueRoom() const { return kQueueSize - queueSize_; }
    bool peerBusy() const { return peerBusy_; }
    uint32_t currentT1() const { return rtt_.t1(); }

private:
    struct Segment {
        uint16_t length = 0;
        uint64_t offAir = 0;  // when its latest copy is estimated off the air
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
    void onSelectiveReject(const ParsedFrame& f, uint64_t now);
    void resendTheFirstIfHeard(uint64_t now);
    void onXid(const ParsedFrame& f, uint64_t now);
    void onT1(uint64_t now);
    void leaveRecoveryIfAllAcknowledged(uint64_t now);

    void enterConnected(uint64_t now, bool extended);
    void resetSequence();
    void reestablish(uint64_t now);
    void fallBack(uint64_t now);  // call again with SABM
    bool mayFallBack() const { return extended_ && !progress_ && !forceV20_; }
    void sendXid(uint64_t now);
    void xidDone(uint64_t now);
    XidParameters ourXid() const;
    void defaults();
    void enterDisconnected(LinkEvent event);
    void rejectFrame(const ParsedFrame& f, uint8_t reasons, uint64_t now);

    // Receiving in order.
    void deliver(const uint8_t* data, size_t length);
    void deliverHeld();
    size_t payloadOf(const ParsedFrame& f, const uint8_t*& data) const;
    void inSequence(const ParsedFrame& f, uint64_t now);
    void outOfSequence(const ParsedFrame& f);
    void scheduleAcknowledgement(size_t frameLength, uint64_t now);

    // Sending.
    void pump(uint64_t now);
    void sendInformation(int offset, bool again, uint64_t now);
    void resendOne(int offset, uint64_t now);
    void sendSupervisory(Supervisory kind, bool command, bool pollFinal, uint8_t nr);
    void sendSupervisory(Supervisory kind, bool command, bool pollFinal) { sendSupervisory(kind, command, pollFinal, vr_); }
    void sendReceiveReady(bool command, bool pollFinal);  // RR, or RNR while busy
    void sendUnnumbered(Unnumbered kind, bool command, bool pollFinal, const uint8_t* info = nullptr,
                        size_t infoLength = 0);
    void transmit(Role role, const uint8_t* control, size_t controlLength, const uint8_t* info = nullptr,
                  size_t infoLength = 0, bool withPid = false);
    void transmit(Role role, uint8_t control, const uint8_t* info = nullptr, size_t infoLength = 0) {
        transmit(role, &control, 1, info, infoLength, false);
    }
    void acknowledgementSent();
    uint32_t airMs(size_t frameLength) const;
    uint32_t windowAirMs() const;  // a whole window of full I frames
    uint32_t airLeft(uint64_t now) const { return airEnd_ > now ? static_cast<uint32_t>(airEnd_ - now) : 0; }

    // Sequence numbers.
    uint8_t mask() const { return extended_ ? 0x7F : 0x07; }
    uint8_t next(uint8_t n) const { return static_cast<uint8_t>((n + 1) & mask()); }
    // Up to the last frame sent, even when a poll's answer took V(S) back.
    bool validNr(uint8_t nr) const { return ((nr - va_) & mask()) <= std::max(outstanding(), stored_); }
    void acknowledge(uint8_t nr);
    void checkAcknowledged(uint8_t nr, uint64_t now);
    void startT1(uint64_t now, uint32_t durationMs, bool measurable);

    void clearQueues();
    size_t unackedBytes() const;
    Segment& segment(int offset) { return unacked_[(first_ + offset) % kSlots]; }

    LinkSink& sink_;
    LinkSettings settings_;
    LinkAddress address_;
    LinkState state_ = LinkState::Disconnected;

    uint8_t vs_ = 0, va_ = 0, vr_ = 0;
    int rc_ = 0;
    bool extended_ = false;         // modulo 128: a v2.2 link
    bool callingExtended_ = false;  // our SABME is out
    bool fellBack_ = false;         // the SABM out is the second try after SABME
    bool forceV20_ = false;
    bool progress_ = false;         // an I frame has gone through either way
    bool xidPending_ = false;       // our XID waits for its answer; a small window meanwhile
    int xidTries_ = 0;

    // In force on this link: the settings, or less as the far station asked.
    int peerWindow_ = kMaxWindow;   // what the far station takes outstanding
    size_t n1_ = kMaxInfo;          // the longest information field it takes
    int retries_ = 10;
    bool srej_ = false;             // the far station takes SREJ
    bool halfDuplex_ = true;
    bool negotiated_ = false;
    bool peerBusy_ = false;
    bool ownBusy_ = false;
    bool rejectSent_ = false;      // the reject exception: one REJ until the gap is filled
    bool ackPending_ = false;
    bool heardSinceUp_ = false;    // anything but SABM from the far station since the link came up
    bool draining_ = false;        // disconnect() waits for the queue to empty
    bool reestablishing_ = false;  // SABM again after an FRMR: the operator keeps the link
    bool timing_ = false;          // T1 runs for frames sent once only: its time is a clean sample
    bool discAnswerDue_ = false;   // our last DISC to this station went twice and one answer came
    uint8_t frmr_[5] = {};         // the FRMR being repeated in FrameReject
    size_t frmrLength_ = 3;

    LinkTimer t1_, t2_, t3_;
    RoundTrip rtt_;
    uint64_t airEnd_ = 0;     // when what was handed to the radio is estimated off the air
    uint64_t windowOffAir_ = 0;  // ... the last I frame sent in turn (not one an SREJ or RR asked for)
    uint64_t sampleFrom_ = 0; // ... as of the last frame of the window T1 times
    int unackedIn_ = 0;       // I frames taken since our last acknowledgement

    uint64_t bytesSent_ = 0, bytesReceived_ = 0, framesResent_ = 0;

    uint8_t queue_[kQueueSize] = {};
    size_t queueHead_ = 0, queueSize_ = 0;
    Segment unacked_[kSlots];
    int first_ = 0;   // the slot of V(A)
    int stored_ = 0;  // segments from V(A) on, sent at least once

    // Frames taken out of order on a selective-reject link, by N(S).
    Segment held_[kSlots];
    bool isHeld_[kSlots] = {};
    bool asked_[kSlots] = {};  // an SREJ is out for this N(S)
    int heldCount_ = 0;

    uint64_t now_ = 0;  // as of the last call from the owner
    uint8_t frame_[kMaxLinkFrame] = {};
};

}  // namespace kvx::ax25
