// One host port of the simulator: requests, the link's events and frames.
#include "kvxswitch/sim/sim_session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kvxswitch/ax25/frame_builder.h"

namespace kvx {
namespace {

using ax25::FrameBuilder;
using ax25::Role;
using ax25::Supervisory;
using ax25::Unnumbered;

constexpr const char* kPortDescriptions[kSimRadioPortCount] = {
    "144.950 MHz  1200 bd  (simulated)",
    "430.675 MHz  9600 bd  (simulated)",
    "14.105 MHz    300 bd  (simulated)",
};

constexpr uint8_t kMonitorWanted = 0x80;  // SetPortFlags CX: deliver monitor records
constexpr uint64_t kChunkGapMs = 220;     // between the frames of one long reply
constexpr size_t kReceivedCapacity = 8192;  // the host port's queue (received_)
// Room a far station's frame leaves in it for the switch's own lines.
constexpr size_t kOwnTextReserve = 1024;

// The return after the switch serves a value outside the enumeration, so the caller's format
// string gets text in any case.
const char* stateName(LinkState s) {
    switch (s) {
        case LinkState::None: return "no link";
        case LinkState::Connecting: return "connecting to";
        case LinkState::Connected: return "connected to";
        case LinkState::Disconnecting: return "disconnecting from";
    }
    return "";
}

}  // namespace

// Mixing in hostPort gives each port its own random sequence, repeatable for the same seed. The
// node gets this session as both its radio and its output; it is built before received_ and the
// other members declared after it, so its constructor must not call back.
SimSession::SimSession(SimWorld& world, uint8_t hostPort)
    : world_(world),
      hostPort_(hostPort),
      random_(world.settings.seed * 0x100000001B3ull + hostPort),
      node_(*this, *this, world.station) {}

// --- requests -------------------------------------------------------------

void SimSession::setPortFlags(uint16_t dx, uint16_t cx, uint64_t now) {
    now_ = now;
    // DX nonzero attaches the host port (the node greets it once); DX 0
    // detaches it. A link stays up either way, as the terminal leaves it.
    if (dx != 0 && !attached_) node_.greet();
    // Set only after the greeting test above, which needs the old value to see the change from
    // detached to attached.
    attached_ = dx != 0;
    const bool monitor = attached_ && (cx & kMonitorWanted) != 0;
    // The cursor is placed only when monitoring turns on; a repeated request with the same flags
    // keeps the reader's place.
    if (monitor && !monitoring_) world_.ring.startReading(monitorCursor_);
    monitoring_ = monitor;
}

void SimSession::sendData(const uint8_t* data, uint16_t count, uint64_t now) {
    now_ = now;
    switch (state_) {
        // With no link up, or one still being tried, what the terminal types is a command for the
        // node.
        case LinkState::None:
        case LinkState::Connecting: node_.receive(data, count); return;
        case LinkState::Disconnecting: return;  // the link is closing: nothing more goes out
        case LinkState::Connected: break;
    }
    for (size_t offset = 0; offset < count; offset += kPaclen) {
        const size_t length = std::min(kPaclen, count - offset);
        sendFrame(true, ax25::iControl(vs_, vr_, false), data + offset, length, true);
        // Sequence numbers count modulo 8, so 7 is followed by 0.
        vs_ = (vs_ + 1) & 7;
        if (outstanding_ < 7) ++outstanding_;
    }
    // What farInput_ has no room for was still sent on the channel, but the far station never
    // reads it; it is only counted.
    unreadBytes_ += count - farInput_.push(data, count);
    if (!answerLines() && !pending(EventKind::FarAck)) schedule(EventKind::FarAck, now_ + replyDelay());
}

uint16_t SimSession::receiveData(uint8_t* buffer, uint16_t capacity, uint64_t now) {
    const uint16_t n = takeReceived(buffer, capacity);
    // What the terminal took may make room for the far station's next frame.
    if (n != 0 && waitingForRoom_ && roomForReplyFrame()) {
        now_ = now;
        waitingForRoom_ = false;
        schedule(EventKind::FarData, now);
    }
    return n;
}

uint16_t SimSession::takeReceived(uint8_t* buffer, uint16_t capacity) {
    // The status record goes ahead of received text but is never split: with a buffer under 200
    // bytes it stays pending and text is delivered instead.
    if (rawPending_ && capacity >= kRawRecordSize) {
        // A station status for the log: the marker, the count of frames
        // heard on all radio ports, then a line of text, NUL-padded.
        rawPending_ = false;
        std::memset(buffer, 0, kRawRecordSize);
        buffer[0] = buffer[1] = kLeadOfRawRecord;
        // Only the low 16 bits of the count fit here, low byte first; the text below carries the
        // count as an unsigned int.
        buffer[2] = static_cast<uint8_t>(world_.framesHeard);
        buffer[3] = static_cast<uint8_t>(world_.framesHeard >> 8);
        char own[kCallsignTextSize], far[kCallsignTextSize] = "";
        world_.station.format(own);
        if (state_ != LinkState::None) link_.station.format(far);
        // snprintf cuts a long line to the 196 bytes after the header and always ends it with a
        // NUL.
        std::snprintf(reinterpret_cast<char*>(buffer + 4), kRawRecordSize - 4,
                      "KVX simulator %s, host port %u: %s %s, radio port %u; frames heard %u, sent %u", own,
                      hostPort_, stateName(state_), far, state_ == LinkState::None ? 0u : link_.port,
                      static_cast<unsigned>(world_.framesHeard), static_cast<unsigned>(world_.framesSent));
        return kRawRecordSize;
    }
    return takeDelivery(received_, buffer, capacity);
}

molt::SwitchState SimSession::getState() const {
    // Reading the state does not clear the change flag; ackState does.
    return {static_cast<uint16_t>(changed_ ? 1 : 0), static_cast<uint16_t>(state_)};
}

void SimSession::sessionRequest(uint16_t code, uint64_t now) {
    now_ = now;
    if (code == 2) disconnect();  // code 1 announces a send; nothing to do
}

// The five bytes shown: AL the radio port, AH the link state (0 none,
// 1 connecting, 2 connected, 3 disconnecting), BL our I frames not yet
// acknowledged, CL the SABM retries so far, DL the digipeaters in the path.
molt::SessionInfo SimSession::getSessionInfo(molt::SessionCallsignOut callsign) const {
    // With no link the caller's callsign buffer is left untouched.
    if (state_ == LinkState::None) return {};
    char text[kCallsignTextSize];
    const int length = link_.station.format(text);
    // Copies no more than the caller's buffer holds and adds no terminating NUL.
    std::memcpy(callsign.data(), text, std::min(callsign.size(), static_cast<size_t>(length)));
    molt::SessionInfo info;
    // Connected on radio port 1 gives 0x0201.
    info.ax = static_cast<uint16_t>(static_cast<uint8_t>(state_) << 8 | link_.port);
    info.bx = outstanding_;
    info.cx = static_cast<uint16_t>(retries_);
    info.dx = static_cast<uint16_t>(link_.digipeaterCount);
    return info;
}

uint16_t SimSession::fetchMonitorFrame(molt::MonitorRecordOut buffer) {
    if (!monitoring_) return 0;
    return world_.ring.fetch(monitorCursor_, buffer.data());
}

molt::SwitchLosses SimSession::takeLosses() {
    molt::SwitchLosses losses;
    if (monitoring_) losses.monitorRecords = lossCount(world_.ring.takeLost(monitorCursor_));
    // droppedBytes_ keeps the running total and droppedTold_ marks how far it was reported, so
    // each call hands on only the bytes dropped since the last one.
    losses.receivedBytes = lossCount(droppedBytes_ - droppedTold_);
    droppedTold_ = droppedBytes_;
    return losses;
}

bool SimSession::deliveryPending() const {
    return !received_.empty() || rawPending_ || (monitoring_ && world_.ring.pending(monitorCursor_));
}

// --- the node's radio ------------------------------------------------------

int SimSession::listPorts(PortListing* out, int max) {
    const int count = std::min(max, kSimRadioPortCount);
    for (int i = 0; i < count; ++i) {
        out[i] = PortListing{};
        out[i].number = static_cast<uint8_t>(i + 1);
        std::snprintf(out[i].description, sizeof out[i].description, "%s", kPortDescriptions[i]);
    }
    return count;
}

// The time passed is now_, that of the latest request or event to set it, as the node interface
// carries none.
int SimSession::listHeard(uint8_t port, HeardStation* out, int max) { return world_.heardList.list(port, now_, out, max); }

ConnectOutcome SimSession::connect(const ConnectRequest& request) {
    // A link still disconnecting also counts as in use; a new one can start only once the state is
    // back to None.
    if (state_ != LinkState::None) return ConnectOutcome::LinkInUse;
    if (request.port < 1 || request.port > kSimRadioPortCount) return ConnectOutcome::NoSuchPort;
    // Must come before sendFrame and replyDelay, which take the addresses, port and path from
    // link_.
    link_ = request;
    // The first match wins if two of the settings name the same callsign; None means that nobody
    // will answer.
    station_ = request.station == world_.settings.board  ? StationKind::Board
               : request.station == world_.settings.echo ? StationKind::Echo
               : request.station == world_.settings.pattern ? StationKind::Pattern
                                                            : StationKind::None;
    // Starts the new link without input, replies or events left from the last one.
    cancelEvents();
    retries_ = 0;
    setState(LinkState::Connecting);
    sendFrame(true, ax25::uControl(Unnumbered::SABM, true));
    // A known station gets an Answer event and no Retry, so its SABM is never repeated however
    // long the delay. For others, SABMs go out at 0, 4, 8 and 12 s and the attempt fails at 16 s.
    if (station_ != StationKind::None)
        schedule(EventKind::Answer, now_ + replyDelay());
    else
        schedule(EventKind::Retry, now_ + kRetryMs);
    return ConnectOutcome::Started;
}

// Returns false only when there is no link to end; asking again while the DISC waits for its
// answer succeeds without sending another.
bool SimSession::disconnect() {
    switch (state_) {
        case LinkState::None: return false;
        case LinkState::Disconnecting: return true;
        case LinkState::Connecting:  // the attempt is abandoned at once
            sendFrame(true, ax25::uControl(Unnumbered::DISC, true));
            // Removes the pending Answer or Retry; the state goes straight to None, with no
            // DiscAnswer to wait for.
            cancelEvents();
            setState(LinkState::None);
            return true;
        case LinkState::Connected:
            sendFrame(true, ax25::uControl(Unnumbered::DISC, true));
            cancelEvents();
            setState(LinkState::Disconnecting);
            // Scheduled after cancelEvents, which would otherwise remove it and leave the link
            // disconnecting for good.
            schedule(EventKind::DiscAnswer, now_ + replyDelay());
            return true;
    }
    return false;
}

bool SimSession::sendUnproto(uint8_t port, const Callsign& destination, std::string_view text) {
    if (port < 1 || port > kSimRadioPortCount) return false;
    // Two addresses, the control and PID bytes, and the longest information field; an unproto
    // frame has no digipeater path.
    uint8_t frame[2 * ax25::kAddressSize + 2 + kPaclen];
    FrameBuilder builder(frame, sizeof frame);
    // One byte of the field is kept for the carriage return, so text beyond 127 characters is cut,
    // and the call still returns true.
    const size_t length = std::min(text.size(), kPaclen - 1);
    builder.addresses(destination, world_.station, Role::Command)
        .control(ax25::uControl(Unnumbered::UI, false))
        .pid(ax25::kPidNoLayer3)
        .bytes(text.data(), length)
        .byte('\r');
    world_.transmitted(port, frame, builder.size());
    return true;
}

// --- events ----------------------------------------------------------------

void SimSession::schedule(EventKind kind, uint64_t due) {
    // One slot for each kind of event is always free: none is pending twice.
    for (Event& e : events_) {
        if (e.used) continue;
        e.used = true;
        e.kind = kind;
        e.due = due;
        // The running number lets runNext keep events due at the same millisecond in the order
        // they were scheduled.
        e.order = order_++;
        nextDue_ = std::min(nextDue_, due);
        return;
    }
}

bool SimSession::pending(EventKind kind) const {
    for (const Event& e : events_)
        if (e.used && e.kind == kind) return true;
    return false;
}

// Besides the events, this throws away what the far station has not read and the replies it has
// not sent, so it is for starting or ending a link only.
void SimSession::cancelEvents() {
    for (Event& e : events_) e.used = false;
    nextDue_ = kNever;
    farInput_.clear();
    replies_.clear();
    // A flag left set would keep scheduleReply from starting the replies of the next link.
    waitingForRoom_ = false;
}

// Scans all slots, because the event just taken may have been the one that set nextDue_.
void SimSession::recomputeNextDue() {
    nextDue_ = kNever;
    for (const Event& e : events_)
        if (e.used) nextDue_ = std::min(nextDue_, e.due);
}

void SimSession::runNext() {
    Event* next = nullptr;
    for (Event& e : events_)
        if (e.used && (next == nullptr || e.due < next->due || (e.due == next->due && e.order < next->order)))
            next = &e;
    if (next == nullptr) return;
    // Works on a copy: the slot is freed first, and the handler may schedule a new event into it.
    const Event event = *next;
    next->used = false;
    // Done before handle, since schedule only ever lowers nextDue_ and could not replace the due
    // time of the event just taken.
    recomputeNextDue();
    // Time is set to when the event was due, not when it is run, so delays counted from it do not
    // drift when the caller is late.
    now_ = event.due;
    handle(event);
}

// The state tests drop an event that no longer suits the link.
void SimSession::handle(const Event& event) {
    switch (event.kind) {
        case EventKind::Answer: {
            if (state_ != LinkState::Connecting) return;
            hearFrame(false, ax25::uControl(Unnumbered::UA, true));
            vs_ = vr_ = 0;
            outstanding_ = 0;
            // Drops a line the far station had only partly read on the last link.
            stationLineLength_ = 0;
            node_.reset();
            setState(LinkState::Connected);
            linkEvent(LinkEvent::Connected);
            StationReply greeting;
            stationGreeting({station_, link_.station, world_.station}, greeting);
            // The greeting takes the same path as an answer to a line, so it too is cut into
            // frames and waits for room.
            scheduleReply(greeting, now_ + random_.between(275, 825));
            return;
        }
        case EventKind::Retry:
            if (state_ != LinkState::Connecting) return;
            if (retries_ < kMaxRetries) {
                ++retries_;
                sendFrame(true, ax25::uControl(Unnumbered::SABM, true));
                schedule(EventKind::Retry, now_ + kRetryMs);
            } else {
                setState(LinkState::None);
                linkEvent(LinkEvent::Failure);
            }
            return;
        case EventKind::FarData: sendNextReplyFrame(); return;
        case EventKind::FarAck:
            if (state_ != LinkState::Connected) return;
            // The RR carries vs_, the number we would send next, and so acknowledges everything
            // sent up to now, not only the frame that scheduled it.
            hearFrame(false, ax25::sControl(Supervisory::RR, vs_, false));
            outstanding_ = 0;
            return;
        case EventKind::FarDisconnect:
            if (state_ != LinkState::Connected) return;
            hearFrame(true, ax25::uControl(Unnumbered::DISC, true));
            sendFrame(false, ax25::uControl(Unnumbered::UA, true));
            // The far station is gone, so replies and input still queued go with it.
            cancelEvents();
            setState(LinkState::None);
            linkEvent(LinkEvent::Disconnected);
            return;
        case EventKind::DiscAnswer:
            if (state_ != LinkState::Disconnecting) return;
            hearFrame(false, ax25::uControl(Unnumbered::UA, true));
            setState(LinkState::None);
            linkEvent(LinkEvent::Disconnected);
            return;
    }
}

void SimSession::setState(LinkState state) {
    // Setting the same state again reports no change, and leaves an unacknowledged one standing.
    if (state == state_) return;
    state_ = state;
    changed_ = true;
}

uint64_t SimSession::replyDelay() {
    const SimSettings& s = world_.settings;
    uint64_t ms = s.replyDelayMs + random_.below(s.replyJitterMs + 1);
    // Multiplied before halving: with a 300 ms delay, one digipeater adds 150 ms and two add 300.
    ms += static_cast<uint64_t>(link_.digipeaterCount) * s.replyDelayMs / 2;  // each hop repeats the frame
    // At least 1 ms, so an answer never falls in the same millisecond as its request.
    return std::max<uint64_t>(1, ms);
}

// The far station reads on while it has room for the longest answer.
bool SimSession::answerLines() {
    bool answered = false;
    uint8_t byte = 0;
    // Room is tested first, so no byte is popped that could not be answered. Input left here is
    // read on a later call, when a reply has ended or more data is sent.
    while (replies_.hasRoom() && farInput_.pop(&byte, 1) == 1) {
        const char c = static_cast<char>(byte);
        // Ignoring line feeds makes CR LF end one line, not two.
        if (c == '\n') continue;
        if (c != '\r') {
            // Characters past the buffer are dropped, but the line still ends at its carriage
            // return. A partial line stays in stationLine_ for the next call.
            if (stationLineLength_ < sizeof stationLine_) stationLine_[stationLineLength_++] = c;
            continue;
        }
        StationReply reply;
        stationAnswer({station_, link_.station, world_.station}, std::string_view(stationLine_, stationLineLength_),
                      reply);
        stationLineLength_ = 0;
        // A line the station has nothing to say to takes no place in the queue and does not count
        // as answered.
        if (reply.length == 0) continue;
        scheduleReply(reply, now_ + replyDelay());
        answered = true;
    }
    return answered;
}

void SimSession::scheduleReply(const StationReply& reply, uint64_t due) {
    // Random delays could put a later answer first: after a reply due at 1000, one drawn for 990
    // is moved to 1001.
    due = std::max(due, lastReplyDue_ + 1);
    if (!replies_.add(reply, due)) return;  // only ever added with room, or empty
    lastReplyDue_ = due;
    // With a frame already scheduled or waiting for room, the reply just queues behind it.
    if (!pending(EventKind::FarData) && !waitingForRoom_) scheduleNextReplyFrame(now_);
}

void SimSession::scheduleNextReplyFrame(uint64_t earliest) {
    // The frame goes out no sooner than its reply is due, nor before the caller's earliest time.
    if (!replies_.empty()) schedule(EventKind::FarData, std::max(replies_.nextDue(), earliest));
}

bool SimSession::roomForReplyFrame() const {
    // A full 128-byte frame needs 1152 bytes free, so it waits while more than 7040 are queued.
    return kReceivedCapacity - received_.size() >= replies_.nextLength(kPaclen) + kOwnTextReserve;
}

// One I frame of the first reply, when the host port can take its text;
// else it waits until the terminal takes some (receiveData).
void SimSession::sendNextReplyFrame() {
    if (state_ != LinkState::Connected || replies_.empty()) return;
    if (!roomForReplyFrame()) {
        // No event is scheduled while waiting; receiveData starts the replies again once the
        // terminal has made room.
        waitingForRoom_ = true;
        return;
    }
    uint8_t text[kPaclen];
    bool ended = false, hangUp = false;
    const size_t length = replies_.take(text, sizeof text, ended, hangUp);
    // Seen from the far station the numbers change places: its send number is our vr_, and its
    // receive number, our vs_, acknowledges all we have sent. That is why outstanding_ drops to 0
    // below.
    hearFrame(true, ax25::iControl(vr_, vs_, false), text, length, true);
    vr_ = (vr_ + 1) & 7;
    outstanding_ = 0;
    deliver(text, length);
    // Acknowledges with the number already moved on: a frame numbered 7 is answered by an RR
    // carrying 0.
    sendFrame(false, ax25::sControl(Supervisory::RR, vr_, false));
    if (hangUp) {
        // The station's closing text goes out first and its DISC follows a little later; no
        // further reply frame is scheduled here.
        schedule(EventKind::FarDisconnect, now_ + random_.between(275, 660));
        return;
    }
    if (ended) answerLines();
    scheduleNextReplyFrame(ended ? now_ + 1 : now_ + kChunkGapMs);
}

// Works after the state has gone to None too, since link_ keeps the last station until the next
// connect.
void SimSession::linkEvent(LinkEvent event) { writeLinkEvent(*this, event, link_.station); }

// --- frames ----------------------------------------------------------------

void SimSession::sendFrame(bool command, uint8_t control, const uint8_t* info, size_t length, bool pid) {
    // Sized for the longest path, the control and PID bytes and 128 bytes of information; callers
    // must not pass more than kPaclen.
    uint8_t frame[(2 + kMaxConnectDigipeaters) * ax25::kAddressSize + 2 + kPaclen];
    FrameBuilder builder(frame, sizeof frame);
    // The final 0 marks no digipeater as having repeated the frame yet, as it is only now leaving
    // this station.
    builder.addresses(link_.station, world_.station, command ? Role::Command : Role::Response, link_.digipeaters,
                      link_.digipeaterCount, 0);
    builder.control(control);
    if (pid) builder.pid(ax25::kPidNoLayer3);
    builder.bytes(info, length);
    world_.transmitted(link_.port, frame, builder.size());
}

void SimSession::hearFrame(bool command, uint8_t control, const uint8_t* info, size_t length, bool pid) {
    // Heard as the last digipeater repeated it: the path reversed, every hop done.
    Callsign path[kMaxConnectDigipeaters];
    // A path out through A then B comes back as B then A.
    for (int i = 0; i < link_.digipeaterCount; ++i) path[i] = link_.digipeaters[link_.digipeaterCount - 1 - i];
    uint8_t frame[(2 + kMaxConnectDigipeaters) * ax25::kAddressSize + 2 + kPaclen];
    FrameBuilder builder(frame, sizeof frame);
    builder.addresses(world_.station, link_.station, command ? Role::Command : Role::Response, path,
                      link_.digipeaterCount, link_.digipeaterCount);
    builder.control(control);
    if (pid) builder.pid(ax25::kPidNoLayer3);
    builder.bytes(info, length);
    // Uses now_, so the caller must have set it to the time of the event before a frame is heard.
    world_.heard(link_.port, frame, builder.size(), now_);
}

}  // namespace kvx
