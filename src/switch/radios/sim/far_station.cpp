// The far stations' links: connects accepted, lines read, replies sent.
#include "switch/radios/sim/far_station.h"

#include <algorithm>

#include "switch/host/byte_queue.h"
#include "switch/radios/sim/reply_queue.h"

namespace kvx {
namespace {

constexpr size_t kLineMax = 256;          // longer lines are cut here, as a station's line buffer would
constexpr size_t kInputCapacity = 4096;   // what the caller sent and the station has not read yet
// Busy before the next I frame could overflow the input; ready again once
// half of it is free, so that the busy condition does not flap.
constexpr size_t kBusyBelow = ax25::kMaxInfo;
constexpr size_t kReadyAbove = kInputCapacity / 2;
constexpr uint32_t kThinkMinMs = 275;     // before the greeting
constexpr uint32_t kThinkMaxMs = 825;

}  // namespace

class FarStations::FarLink : public ax25::LinkSink {
public:
    FarLink(FarStations& owner, const ax25::LinkSettings& settings) : link(*this, settings), owner_(owner) {}

    void linkTransmit(ax25::Link&, const uint8_t* frame, size_t length) override {
        owner_.air_.farTransmit(port, frame, length, owner_.now_);
    }
    // Inside the link's own work: only kept here, read once it returns.
    void linkReceived(ax25::Link&, const uint8_t* data, size_t length) override { input.push(data, length); }
    void linkEvent(ax25::Link&, LinkEvent event) override {
        if (event == LinkEvent::Connected)
            connected = true;
        else
            ended = true;
    }

    // A fresh start for a link that has just come up.
    void restart() {
        replies.clear();
        input.clear();
        lineLength = 0;
        lastReplyDue = 0;
        closing = hangingUp = false;
    }

    ax25::Link link;
    bool used = false;
    int station = 0;
    uint8_t port = 0;
    bool connected = false;  // told by the link, not yet acted on
    bool ended = false;
    ReplyQueue replies;
    ByteQueue<kInputCapacity> input;
    char line[kLineMax] = {};
    size_t lineLength = 0;
    uint64_t lastReplyDue = 0;
    bool closing = false;     // a reply that hangs up is queued: no more lines are read
    bool hangingUp = false;   // it has gone into the link, which ends after it

private:
    FarStations& owner_;
};

FarStations::FarStations(const SimSettings& settings, const ax25::LinkSettings& link, FarAir& air)
    : settings_(settings),
      air_(air),
      calls_{settings.board, settings.echo, settings.pattern},
      kinds_{StationKind::Board, StationKind::Echo, StationKind::Pattern},
      random_(settings.seed * 0x100000001B3ull + 0x5EED),
      reply_(std::make_unique<StationReply>()) {
    for (auto& l : links_) l = std::make_unique<FarLink>(*this, link);
}

FarStations::~FarStations() = default;

int FarStations::stationIndex(const Callsign& call) const {
    for (int i = 0; i < kStations; ++i)
        if (calls_[i] == call) return i;
    return -1;
}

int FarStations::findLink(int station, uint8_t port, const ax25::LinkAddress& address) const {
    for (int i = station * kLinksPerStation; i < (station + 1) * kLinksPerStation; ++i) {
        const FarLink& l = *links_[i];
        if (l.used && l.port == port && l.link.address().remote == address.remote &&
            l.link.address().path == address.path)
            return i;
    }
    return -1;
}

int FarStations::freeLink(int station) const {
    for (int i = station * kLinksPerStation; i < (station + 1) * kLinksPerStation; ++i)
        if (!links_[i]->used) return i;
    return -1;
}

int FarStations::linksInUse() const {
    int n = 0;
    for (const auto& l : links_) n += l->used ? 1 : 0;
    return n;
}

void FarStations::hear(uint8_t port, const ax25::ParsedFrame& frame, uint64_t now) {
    const int station = stationIndex(frame.destination);
    if (station < 0) return;
    now_ = now;
    ax25::LinkAddress address;
    address.local = frame.destination;
    address.remote = frame.source;
    address.path = ax25::returnPath(frame);
    int found = findLink(station, port, address);
    if (found < 0 && (frame.kind == ax25::FrameKind::SABM || frame.kind == ax25::FrameKind::SABME) && frame.command) {
        found = freeLink(station);
        if (found >= 0) {
            FarLink& l = *links_[found];
            l.used = true;
            l.station = station;
            l.port = port;
            l.connected = l.ended = false;
            l.link.setAddress(address);
        }
    }
    if (found >= 0) {
        links_[found]->link.receive(frame, now);
        settle(*links_[found], now);
        return;
    }
    // No link with the caller (or, for a SABM, none free: DM says busy).
    const ax25::UnlinkedAnswer a = ax25::answerWithoutLink(frame);
    if (!a.answer) return;
    uint8_t out[ax25::kMaxLinkFrame];
    const size_t n =
        ax25::buildLinkFrame(out, sizeof out, address, ax25::Role::Response, a.control, a.info, a.infoLength);
    if (n != 0) air_.farTransmit(port, out, n, now);
}

uint64_t FarStations::linkDue(const FarLink& l) const {
    if (!l.used) return kNever;
    uint64_t due = l.link.nextDeadline();
    // The same test feed() stops on: once it has run, a due reply waits for room.
    if (l.link.up() && !l.hangingUp && !l.replies.empty() && l.link.queueRoom() > 0)
        due = std::min(due, l.replies.nextDue());
    return due;
}

uint64_t FarStations::nextDue() const {
    uint64_t due = kNever;
    for (const auto& l : links_) due = std::min(due, linkDue(*l));
    return due;
}

void FarStations::runNext() {
    FarLink* next = nullptr;
    uint64_t due = kNever;
    for (const auto& l : links_) {
        const uint64_t d = linkDue(*l);
        if (d < due) {
            due = d;
            next = l.get();
        }
    }
    if (next == nullptr) return;
    now_ = due;
    next->link.tick(due);
    settle(*next, due);
}

// After the link has done its work: what it told is acted on, lines are
// read and answered, replies go in as far as there is room.
void FarStations::settle(FarLink& l, uint64_t now) {
    now_ = now;
    if (l.connected) {
        l.connected = false;
        l.restart();
        reply_->length = 0;
        reply_->hangUp = false;
        stationGreeting({kinds_[l.station], calls_[l.station], l.link.address().remote}, *reply_);
        addReply(l, *reply_, now + random_.between(kThinkMinMs, kThinkMaxMs));
    }
    if (l.ended) {
        l.ended = false;
        l.used = false;
        l.restart();
        return;
    }
    do answerLines(l, now);
    while (feed(l, now));
    if (l.input.room() < kBusyBelow)
        l.link.setOwnBusy(true, now);
    else if (l.input.room() >= kReadyAbove)
        l.link.setOwnBusy(false, now);
}

// Reads on while there is room for the longest reply. A line is whatever
// comes before a CR, every other byte value included.
void FarStations::answerLines(FarLink& l, uint64_t now) {
    uint8_t byte = 0;
    while (!l.closing && l.replies.hasRoom() && l.input.pop(&byte, 1) == 1) {
        const char c = static_cast<char>(byte);
        if (c != '\r') {
            if (l.lineLength < kLineMax) l.line[l.lineLength++] = c;
            continue;
        }
        reply_->length = 0;
        reply_->hangUp = false;
        stationAnswer({kinds_[l.station], calls_[l.station], l.link.address().remote},
                      std::string_view(l.line, l.lineLength), *reply_);
        l.lineLength = 0;
        if (reply_->length == 0) continue;
        const uint64_t delay = settings_.replyDelayMs + random_.below(settings_.replyJitterMs + 1);
        addReply(l, *reply_, now + std::max<uint64_t>(1, delay));
    }
}

void FarStations::addReply(FarLink& l, const StationReply& reply, uint64_t due) {
    due = std::max(due, l.lastReplyDue + 1);  // in the order of the lines they answer
    if (!l.replies.add(reply, due)) return;   // only ever added with room
    l.lastReplyDue = due;
    l.closing = l.closing || reply.hangUp;
}

// The replies that are due, into the link as far as its queue has room.
// True when a reply was finished, which makes room to read on.
bool FarStations::feed(FarLink& l, uint64_t now) {
    bool finished = false;
    uint8_t text[512];
    while (l.link.up() && !l.hangingUp && !l.replies.empty() && l.replies.nextDue() <= now &&
           l.link.queueRoom() > 0) {
        bool ended = false, hangUp = false;
        const size_t n = l.replies.take(text, std::min(sizeof text, l.link.queueRoom()), ended, hangUp);
        l.link.send(text, n, now);
        finished = finished || ended;
        if (hangUp) {
            // The link sends what is queued first, then ends.
            l.hangingUp = true;
            l.link.disconnect(now);
        }
    }
    return finished;
}

}  // namespace kvx
