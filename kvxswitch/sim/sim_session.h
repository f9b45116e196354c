// One host port of the simulator: its link to a far station with the
// frames that link puts on the simulated channel, its node command
// interpreter while no link is up, what it has received and not yet
// delivered, and its monitor cursor.
//
// A link goes None -> Connecting (SABM sent) -> Connected (UA heard) ->
// Disconnecting (DISC sent) -> None, and every step is a state change that
// GetState reports until AckState. A connect that gets no answer sends SABM
// again every kRetryMs and gives up after kMaxRetries retries, with
// "*** Failure with ...". Far stations answer after the reply delay of the
// settings plus a seeded jitter. Its time is milliseconds of the monotonic
// clock.
//
// A far station reads what it is sent a line at a time and answers only
// while its reply queue has room; it sends each frame of a reply only
// while the host port can take it, and leaves room there for the switch's
// own lines. A terminal that falls behind so holds the station back, as a
// busy receiver holds back a real one, and nothing it would have shown is
// lost; what must still be dropped is counted.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kvxswitch/node/link_messages.h"
#include "kvxswitch/node/node_commands.h"
#include "kvxswitch/node/node_radio.h"
#include "kvxswitch/host/byte_queue.h"
#include "kvxswitch/host/host_delivery.h"
#include "kvxswitch/sim/reply_queue.h"
#include "kvxswitch/sim/sim_random.h"
#include "kvxswitch/sim/sim_stations.h"
#include "kvxswitch/sim/sim_world.h"
#include "kvxswitch/sim/traffic_source.h"
#include "switch/resident_switch.h"

namespace kvx {

enum class LinkState : uint8_t { None = 0, Connecting = 1, Connected = 2, Disconnecting = 3 };

constexpr uint64_t kRetryMs = 4000;  // between SABMs
constexpr int kMaxRetries = 3;       // so a connect with no answer fails after 16 s
constexpr size_t kPaclen = 128;       // the longest information field this station sends or hears
constexpr uint16_t kRawRecordSize = 200;
constexpr int kSimRadioPortCount = SimWorld::kChannelPorts;

class SimSession : public NodeRadio, public NodeOutput {
public:
    SimSession(SimWorld& world, uint8_t hostPort);

    // The requests, at the simulator's millisecond `now`.
    void setPortFlags(uint16_t dx, uint16_t cx, uint64_t now);
    void sendData(const uint8_t* data, uint16_t count, uint64_t now);
    uint16_t receiveData(uint8_t* buffer, uint16_t capacity, uint64_t now);
    molt::SwitchState getState() const;
    void ackState() { changed_ = false; }
    void sessionRequest(uint16_t code, uint64_t now);
    molt::SessionInfo getSessionInfo(molt::SessionCallsignOut callsign) const;
    uint16_t fetchMonitorFrame(molt::MonitorRecordOut buffer);
    molt::SwitchLosses takeLosses();
    void f4Request(uint16_t dx) { rawPending_ = rawPending_ || dx == 2; }

    bool deliveryPending() const;
    // When this port's next timed event is due; kNever for none.
    uint64_t nextDue() const { return nextDue_; }
    // Runs the earliest event, which is due at `nextDue()`.
    void runNext();

    LinkState linkState() const { return state_; }
    bool attached() const { return attached_; }
    // Nothing received is waiting for ReceiveData.
    bool receivedAll() const { return received_.empty() && !rawPending_; }
    HostPortView hostView() const { return {attached_, state_ != LinkState::None, receivedAll()}; }
    // Bytes for the host port that found no room, and bytes sent to the far
    // station that it never read, since the start.
    uint64_t droppedBytes() const { return droppedBytes_; }
    uint64_t unreadBytes() const { return unreadBytes_; }

    // NodeRadio
    int listPorts(PortListing* out, int max) override;
    int listHeard(uint8_t port, HeardStation* out, int max) override;
    ConnectOutcome connect(const ConnectRequest& request) override;
    bool disconnect() override;
    bool sendUnproto(uint8_t port, const Callsign& destination, std::string_view text) override;
    // NodeOutput
    void nodeText(std::string_view text) override { deliver(text.data(), text.size()); }

private:
    enum class EventKind : uint8_t {
        Answer,         // the far station's UA to our SABM
        Retry,          // no answer to the SABM in time
        FarData,        // an I frame from the far station, the next of its replies
        FarAck,         // an RR from the far station for what we sent
        FarDisconnect,  // the far station's DISC
        DiscAnswer,     // the far station's UA to our DISC
    };

    struct Event {
        bool used = false;
        EventKind kind = EventKind::Answer;
        uint64_t due = 0;
        uint32_t order = 0;
    };
    // Of each kind, at most one is pending at a time.
    static constexpr int kMaxEvents = 8;

    void schedule(EventKind kind, uint64_t due);
    bool pending(EventKind kind) const;
    void sendNextReplyFrame();
    void scheduleNextReplyFrame(uint64_t earliest);
    void cancelEvents();
    void recomputeNextDue();
    void handle(const Event& event);
    void setState(LinkState state);
    uint64_t replyDelay();
    uint16_t takeReceived(uint8_t* buffer, uint16_t capacity);
    bool roomForReplyFrame() const;
    bool answerLines();
    void scheduleReply(const StationReply& reply, uint64_t due);
    void deliver(const void* data, size_t length) {
        droppedBytes_ += length - received_.push(static_cast<const uint8_t*>(data), length);
    }
    void linkEvent(LinkEvent event);

    // Frames of this station's link: sent to the far station (T) or heard from it (R).
    void sendFrame(bool command, uint8_t control, const uint8_t* info = nullptr, size_t length = 0, bool pid = false);
    void hearFrame(bool command, uint8_t control, const uint8_t* info = nullptr, size_t length = 0, bool pid = false);

    SimWorld& world_;
    uint8_t hostPort_;
    SimRandom random_;
    NodeCommands node_;
    uint64_t now_ = 0;

    bool attached_ = false;
    bool monitoring_ = false;
    MonitorCursor monitorCursor_;

    LinkState state_ = LinkState::None;
    bool changed_ = false;
    ConnectRequest link_;   // the far station, its radio port and the path
    StationKind station_ = StationKind::None;
    int retries_ = 0;
    uint8_t vs_ = 0, vr_ = 0;  // our send and receive state variables
    uint8_t outstanding_ = 0;  // our I frames not yet acknowledged
    char stationLine_[kNodeLineMax] = {};
    size_t stationLineLength_ = 0;

    Event events_[kMaxEvents];
    uint32_t order_ = 0;
    uint64_t nextDue_ = kNever;
    uint64_t lastReplyDue_ = 0;  // replies keep the order of the lines they answer
    ByteQueue<16384> farInput_;  // sent to the far station, not yet read as lines
    ReplyQueue replies_;
    bool waitingForRoom_ = false;  // a reply frame waits for the host port to take text

    ByteQueue<8192> received_;
    bool rawPending_ = false;
    uint64_t droppedBytes_ = 0;
    uint64_t droppedTold_ = 0;  // of those, what takeLosses has handed on
    uint64_t unreadBytes_ = 0;
};

}  // namespace kvx
