// The station core: frames from the radios to the monitor, the heard list
// and the links, the links' frames and news back out, and the link table
// the holders share.
#include "switch/station/station.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "switch/link/frame_builder.h"
#include "switch/log/log.h"

namespace kvx {

Station::Station(const StationSettings& settings, std::unique_ptr<RadioSet> radios, SwitchEnvironment env)
    : settings_(settings),
      peers_(settings.peersFile),
      radios_(std::move(radios)),
      resident_(env.resident),
      clock_(env.clock),
      stamps_(env.ticks),
      portCounts_(std::make_unique<PortCount[]>(static_cast<size_t>(std::max(radios_->count(), 1)))),
      queues_(std::make_unique<TransmitQueue[]>(static_cast<size_t>(std::max(radios_->count(), 1)))) {
    ax25::LinkSink& sink = *this;
    for (auto& slot : slots_) slot = std::make_unique<Slot>(sink, settings_.link);
    peers_.load();
    tick_ = stamps_.now();
    if (!settings_.capture.path.empty()) openCapture();
    clockNow();
}

Station::~Station() { closeRadios(); }

// The capture is stamped from the same tick count as the monitor records,
// so that a capture read back shows each frame at the time the terminal
// showed it: the wall clock's midnight is found once, at the start.
void Station::openCapture() {
    constexpr int64_t kDay = 86400000000;
    const int64_t wall = wallClockMicroseconds();
    int64_t midnight = localMidnightMicroseconds(wall);
    // The count started from the daily reading, which may still be on the
    // day before the wall clock's midnight, or already on the day after.
    const int64_t ahead =
        static_cast<int64_t>(SimClock::microsecondsFromTicks(tick_ % molt::kTicksPerDay)) - (wall - midnight);
    if (ahead > kDay / 2) midnight -= kDay;
    if (ahead < -kDay / 2) midnight += kDay;
    captureMidnight_ = midnight - static_cast<int64_t>(tick_ / molt::kTicksPerDay) * kDay;
    capture_ = std::make_unique<CaptureFile>(settings_.capture, radios_->count());
}

void Station::captured(uint8_t radioPort, bool sent, const uint8_t* frame, size_t length) {
    if (capture_)
        capture_->frame(radioPort, sent, frame, length,
                        captureMidnight_ + static_cast<int64_t>(SimClock::microsecondsFromTicks(tick_)));
}

// ---- holders ----

void Station::addHolder(LinkHolder& holder) { holders_.add(holder); }

void Station::removeHolder(LinkHolder& holder) {
    for (auto& slot : slots_)
        if (slot->used && slot->holder == &holder) {
            slot->holder = nullptr;
            slot->link.release(clockNow());
        }
    holders_.remove(holder);
}

// ---- presence and upkeep ----

bool Station::readSignature(uint8_t vector, molt::SignatureOut out) {
    if (vector != settings_.interrupt) return false;
    // Resident means a radio to talk to: every port is tried, and one that
    // opens is enough; the others are opened again later.
    int open = 0;
    for (int i = 0; i < radios_->count(); ++i) {
        RadioPort& p = radios_->port(i);
        std::string why;
        if (p.isOpen() || p.openNow(settings_.openTimeoutMs, why))
            ++open;
        else
            log::error("%s %u (%s): %s (is the TNC there? see tcp, serial or udp in [[kiss.port]])", p.kind(),
                         p.number(), p.name().c_str(), why.c_str());
        // The resident switch keeps every port open from now on, and opens
        // again one that failed or goes away, whatever terminals do.
        if (resident_) p.want(true, clockNow());
    }
    if (open == 0) return false;
    std::memcpy(out.data(), molt::kSwitchSignature, out.size());
    return true;
}

void Station::hostPortsInUse(bool inUse) {
    clockNow();
    if (inUse) {
        for (int i = 0; i < radios_->count(); ++i) radios_->port(i).want(true, now_);
    } else if (!resident_) {
        closeRadios();
    }
}

void Station::service() {
    clockNow();
    tick_ = stamps_.now();
    const bool read = readsDue_ || !passPaced_;
    readsDue_ = false;
    for (int i = 0; i < radios_->count(); ++i) radios_->port(i).service(now_, *this, read);
    for (auto& slot : slots_)
        if (slot->used) slot->link.tick(now_);
    for (int i = 0; i < radios_->count(); ++i) drain(i);
}

int Station::descriptors(int* fds, int max) {
    int n = 0;
    for (int i = 0; i < radios_->count() && n < max; ++i)
        if (radios_->port(i).fd() >= 0) fds[n++] = radios_->port(i).fd();
    return n;
}

int Station::millisecondsToNextEvent() {
    const uint64_t now = clockNow();
    uint64_t next = ax25::kNoDeadline;
    for (int i = 0; i < radios_->count(); ++i) {
        const RadioPort& p = radios_->port(i);
        next = std::min(next, p.nextDueMs(now));
        if (!queues_[static_cast<size_t>(i)].empty() || linksHeld_[i]) next = std::min(next, p.readyAtMs(now));
    }
    for (const auto& slot : slots_)
        if (slot->used) next = std::min(next, slot->link.nextDeadline());
    if (next == ax25::kNoDeadline) return -1;
    return static_cast<int>(std::min<uint64_t>(next > now ? next - now : 0, 60000));
}

int Station::radioPortCounts(molt::RadioPortCount* out, int max) {
    int n = 0;
    for (int i = 0; i < radios_->count() && n < max; ++i, ++n) {
        out[n].port = radios_->port(i).number();
        out[n].heard = portCounts_[static_cast<size_t>(i)].heard;
        out[n].sent = portCounts_[static_cast<size_t>(i)].sent;
    }
    return n;
}

uint64_t Station::framesHeard() const {
    uint64_t n = 0;
    for (int i = 0; i < radios_->count(); ++i) n += portCounts_[static_cast<size_t>(i)].heard;
    return n;
}

uint64_t Station::framesSent() const {
    uint64_t n = 0;
    for (int i = 0; i < radios_->count(); ++i) n += portCounts_[static_cast<size_t>(i)].sent;
    return n;
}

uint64_t Station::clockNow() {
    now_ = clock_.milliseconds();
    return now_;
}

// The links' last frames (a DISC) go, past the bound; what else waits is
// dropped with the radios, so that one opened again later does not send
// frames of a session gone.
void Station::closeRadios() {
    for (int i = 0; i < radios_->count(); ++i) {
        TransmitQueue& queue = queues_[static_cast<size_t>(i)];
        size_t length = 0;
        for (const uint8_t* frame; queue.linksWaiting() && (frame = queue.next(length)) != nullptr; queue.pop())
            if (!radios_->port(i).send(frame, length)) ++queueLost_;
        queueLost_ += queue.clear();
        linksHeld_[i] = false;
        radios_->port(i).closeAfterSending(kShutdownSendMs);
        radios_->port(i).want(false, now_);
    }
}

// ---- frames heard ----

void Station::radioFrame(RadioPort& port, const uint8_t* frame, size_t length) {
    const uint8_t number = port.number();
    ++portCounts_[number - 1u].heard;
    captured(number, false, frame, length);
    ax25::ParsedFrame f;
    if (length > molt::ax25::kMaxRadioFrame || !ax25::parseFrame(frame, length, f)) {
        ++badAddress_;
        return;
    }
    ring_.push(number, frame, length, SimClock::stamp(tick_));
    heard_.note(f.source, number, clockNow(), f.digipeaters, f.repeated, f.digipeaterCount);
    dispatch(number, f);
}

void Station::dispatch(uint8_t radioPort, const ax25::ParsedFrame& f) {
    // Only what has come all the way along its path to this station, for a
    // link it has or for a callsign one of the holders answers to.
    if (!ax25::pathDone(f) || f.kind == ax25::FrameKind::UI) return;
    ax25::LinkAddress address;
    address.local = f.destination;
    address.remote = f.source;
    address.path = ax25::returnPath(f);
    const int found = findLink(radioPort, address);
    if (found >= 0) {
        slots_[found]->link.receive(f, now_);
        return;
    }
    const bool v20Only = !linkSettingsFor(radioPort, address.remote).version22;
    if ((f.kind == ax25::FrameKind::SABM || (f.kind == ax25::FrameKind::SABME && !v20Only)) && f.command) {
        const int slot = freeSlot();
        if (slot >= 0 && findLinkFor(radioPort, address.local, address.remote) < 0 &&
            offerCall(slot, radioPort, address)) {
            slots_[slot]->link.receive(f, now_);
            return;
        }
    }
    if (!(f.destination == settings_.callsign) && !holders_.answersTo(f.destination)) return;
    const ax25::UnlinkedAnswer a = ax25::answerWithoutLink(f);
    if (!a.answer) return;
    const size_t n = ax25::buildLinkFrame(frame_, sizeof frame_, address, ax25::Role::Response, a.control, a.info,
                                          a.infoLength);
    transmit(radioPort, frame_, n, TransmitQueue::kLinks);
}

// The slot is bound before the holder is asked, so that the holder may read
// the link's address; a holder that declines leaves it free again.
bool Station::offerCall(int slot, uint8_t radioPort, const ax25::LinkAddress& address) {
    for (LinkHolder* h : holders_) {
        bind(slot, h, radioPort, address);
        if (h->acceptCall(slot, radioPort, address)) return true;
        slots_[slot]->used = false;
        slots_[slot]->holder = nullptr;
    }
    return false;
}

int Station::findLink(uint8_t radioPort, const ax25::LinkAddress& address) const {
    for (int i = 0; i < kMaxLinks; ++i) {
        const Slot& s = *slots_[i];
        if (s.used && s.radioPort == radioPort && s.link.address().local == address.local &&
            s.link.address().remote == address.remote && s.link.address().path == address.path)
            return i;
    }
    return -1;
}

int Station::findLinkFor(uint8_t radioPort, const Callsign& local, const Callsign& remote) const {
    for (int i = 0; i < kMaxLinks; ++i) {
        const Slot& s = *slots_[i];
        if (s.used && s.radioPort == radioPort && s.link.address().local == local && s.link.address().remote == remote)
            return i;
    }
    return -1;
}

int Station::freeSlot() const {
    for (int i = 0; i < kMaxLinks; ++i)
        if (!slots_[i]->used) return i;
    return -1;
}

int Station::slotOf(const ax25::Link& link) const {
    for (int i = 0; i < kMaxLinks; ++i)
        if (&slots_[i]->link == &link) return i;
    return -1;
}

void Station::bind(int slot, LinkHolder* holder, uint8_t radioPort, const ax25::LinkAddress& address) {
    Slot& s = *slots_[slot];
    s.used = true;
    s.radioPort = radioPort;
    s.holder = holder;
    s.bytesSent = s.bytesReceived = 0;
    s.link.setSettings(linkSettingsFor(radioPort, address.remote));
    s.link.setAddress(address);
}

ax25::LinkSettings Station::linkSettingsFor(uint8_t radioPort, const Callsign& remote) const {
    const size_t index = static_cast<size_t>(radioPort) - 1;
    const bool own = radioPort >= 1 && index < settings_.portLinks.size();
    ax25::LinkSettings link = own ? settings_.portLinks[index].link : settings_.link;
    if (own && PortLinkSettings::listed(settings_.portLinks[index].noxid, remote)) link.xid = false;
    if (heldToV20(radioPort, remote)) link.version22 = false;
    // The link's timers count the air time of its frames on this port.
    if (radioPort >= 1 && radioPort <= radios_->count()) link.bitRate = radios_->port(radioPort - 1).bitRate();
    return link;
}

bool Station::heldToV20(uint8_t radioPort, const Callsign& remote) const {
    const size_t index = static_cast<size_t>(radioPort) - 1;
    return radioPort >= 1 && index < settings_.portLinks.size() &&
           PortLinkSettings::listed(settings_.portLinks[index].v20, remote);
}

bool Station::portOpen(uint8_t radioPort) const {
    return radioPort >= 1 && radioPort <= radios_->count() && radios_->port(radioPort - 1).isOpen();
}

// The monitor, the capture and the counts take the frame when the queue
// does: a front that feeds the monitor around its own frame knows which
// record is its.
bool Station::transmit(uint8_t radioPort, const uint8_t* frame, size_t length, int sender) {
    if (length == 0 || radioPort < 1 || radioPort > radios_->count()) return false;
    const int index = radioPort - 1;
    if (!radios_->port(index).isOpen()) {
        ++queueLost_;
        return false;
    }
    if (!queues_[static_cast<size_t>(index)].push(sender, frame, length)) return false;
    ++portCounts_[radioPort - 1u].sent;
    ring_.push(static_cast<uint8_t>(radioPort | molt::kPortSentBit), frame, length, SimClock::stamp(tick_));
    captured(radioPort, true, frame, length);
    drain(index);
    return true;
}

void Station::drain(int index) {
    // A link let send while draining has its frame in the queue already.
    if (draining_[index] || (queues_[static_cast<size_t>(index)].empty() && !linksHeld_[index])) return;
    draining_[index] = true;
    RadioPort& port = radios_->port(index);
    TransmitQueue& queue = queues_[static_cast<size_t>(index)];
    while (port.readyToSend(now_)) {
        if (!queue.linksWaiting() && linksHeld_[index]) {
            linksHeld_[index] = false;
            resumeLinks(index);
        }
        size_t length = 0;
        const uint8_t* frame = queue.next(length);
        if (frame == nullptr) break;
        if (!port.send(frame, length)) ++queueLost_;
        queue.pop();
    }
    draining_[index] = false;
}

// One link's frame at a time, the links in turn: each that had to wait is
// asked again once the one let send has its frame out.
void Station::resumeLinks(int index) {
    const uint8_t radioPort = static_cast<uint8_t>(index + 1);
    const TransmitQueue& queue = queues_[static_cast<size_t>(index)];
    for (int step = 1; step <= kMaxLinks; ++step) {
        const int slot = (linkTurn_[index] + step) % kMaxLinks;
        Slot& s = *slots_[slot];
        if (!s.used || s.radioPort != radioPort) continue;
        s.link.resume(now_);
        if (queue.linksWaiting()) {
            linkTurn_[index] = slot;
            linksHeld_[index] = true;  // the others are asked next time
            return;
        }
    }
}

int Station::addSenders(int count, int frames) {
    int first = -1;
    for (int i = 0; i < std::max(radios_->count(), 1); ++i) {
        const int at = queues_[static_cast<size_t>(i)].addSenders(count, frames);
        if (at < 0) return -1;
        first = at;
    }
    return first;
}

int Station::framesQueued(uint8_t port, int sender) const {
    if (port < 1 || port > radios_->count()) return 0;
    return queues_[port - 1u].queued(sender);
}

// ---- the links ----

void Station::linkTransmit(ax25::Link& link, const uint8_t* frame, size_t length) {
    const int slot = slotOf(link);
    if (slot >= 0) transmit(slots_[slot]->radioPort, frame, length, TransmitQueue::kLinks);
}

// New I frames wait in the link while the port's queue holds link frames
// or the port its bound; drain() asks the link again. A radio that is away
// is no wait: the link's frames are lost and its retries run, so that a
// link whose TNC stays away ends.
bool Station::linkMayTransmit(const ax25::Link& link) {
    const int slot = slotOf(link);
    if (slot < 0) return true;
    const int index = slots_[slot]->radioPort - 1;
    const RadioPort& port = radios_->port(index);
    if (!port.isOpen() || (!queues_[static_cast<size_t>(index)].linksWaiting() && port.readyToSend(now_)))
        return true;
    linksHeld_[index] = true;
    return false;
}

void Station::linkReceived(ax25::Link& link, const uint8_t* data, size_t length) {
    const int slot = slotOf(link);
    if (slot < 0) return;
    slots_[slot]->bytesReceived += length;
    if (slots_[slot]->holder != nullptr) slots_[slot]->holder->linkReceived(slot, data, length);
}

void Station::linkFellBack(ax25::Link& link) {
    const int slot = slotOf(link);
    if (slot < 0) return;
    const uint8_t port = slots_[slot]->radioPort;
    char call[kCallsignTextSize];
    link.address().remote.format(call);
    if (!peers_.knownV20(port, link.address().remote))
        log::info("%s on radio port %u took v2.0 only: it is called with SABM from now on (add it to the port's "
                  "v20 list to keep it so by hand)",
                  call, port);
    peers_.learn(port, link.address().remote);
}

void Station::linkEvent(ax25::Link& link, LinkEvent event) {
    const int slot = slotOf(link);
    if (slot < 0) return;
    Slot& s = *slots_[slot];
    LinkHolder* holder = s.holder;
    if (link.state() == ax25::LinkState::Disconnected) {
        // Freed first: the holder may start another link at once.
        s.holder = nullptr;
        s.used = false;
    }
    if (holder != nullptr) holder->linkEvent(slot, event);
}

int Station::openLink(LinkHolder& holder, uint8_t radioPort, const ax25::LinkAddress& address,
                      ConnectOutcome& outcome) {
    clockNow();
    outcome = ConnectOutcome::Failed;
    if (radioPort < 1 || radioPort > radios_->count()) {
        outcome = ConnectOutcome::NoSuchPort;
        return -1;
    }
    if (!portOpen(radioPort)) return -1;
    if (findLinkFor(radioPort, address.local, address.remote) >= 0) {
        outcome = ConnectOutcome::StationInUse;
        return -1;
    }
    const int slot = freeSlot();
    if (slot < 0) return -1;
    bind(slot, &holder, radioPort, address);
    outcome = ConnectOutcome::Started;
    // A far station that took only SABM before is called so again at once.
    slots_[slot]->link.callVersion20(peers_.knownV20(radioPort, address.remote));
    slots_[slot]->link.connect(now_);
    return slot;
}

const ax25::Link* Station::link(int slot) const {
    if (slot < 0 || slot >= kMaxLinks || !slots_[slot]->used) return nullptr;
    return &slots_[slot]->link;
}

size_t Station::sendOnLink(int slot, const uint8_t* data, size_t length) {
    if (slot < 0 || slot >= kMaxLinks || !slots_[slot]->used || !slots_[slot]->link.up()) return 0;
    const size_t taken = slots_[slot]->link.send(data, length, clockNow());
    slots_[slot]->bytesSent += taken;
    return taken;
}

void Station::disconnectLink(int slot) {
    if (slot >= 0 && slot < kMaxLinks && slots_[slot]->used) slots_[slot]->link.disconnect(clockNow());
}

void Station::letGo(int slot) {
    if (slot < 0 || slot >= kMaxLinks || !slots_[slot]->used) return;
    // Its last news goes nowhere; the slot is free once the DISC is answered
    // or its retries are out: a slot handed on while its link still waits
    // for release could not start another.
    slots_[slot]->holder = nullptr;
    slots_[slot]->link.release(clockNow());
}

void Station::setLinkBusy(int slot, bool busy) {
    if (slot >= 0 && slot < kMaxLinks && slots_[slot]->used) slots_[slot]->link.setOwnBusy(busy, clockNow());
}

// AH the link state, BL the I frames outstanding, CL the retries of the
// current frame so far, DL the digipeaters of the path.
Station::LinkTraffic Station::linkTraffic(int slot) const {
    if (slot < 0 || slot >= kMaxLinks || !slots_[slot]->used) return {};
    const Slot& s = *slots_[slot];
    return LinkTraffic{s.holder, s.bytesSent, s.bytesReceived};
}

LinkView Station::linkView(int slot) const {
    LinkView v;
    if (slot < 0 || slot >= kMaxLinks) return v;
    const Slot& s = *slots_[slot];
    v.exists = s.used;
    v.radioPort = s.radioPort;
    v.address = s.link.address();
    v.state = s.used ? static_cast<HostLinkState>(s.link.state()) : HostLinkState::None;
    v.bl = static_cast<uint8_t>(s.link.outstanding());
    v.cl = static_cast<uint8_t>(std::min(s.link.retryCount(), 0xFF));
    v.dl = static_cast<uint8_t>(s.link.address().path.count);
    return v;
}

// ---- the radios ----

void Station::radioOpened(RadioPort& port, bool again) {
    if (again) report(std::string(port.kind()) + " " + std::to_string(port.number()) + " (" + port.name() + ") open again");
}

// A link on the port is left to its own retries: frames it sends while the
// radio is away are lost, T1 runs on, and the link goes on if the radio is
// back before N2 retries have run out, or ends with its usual failure report.
void Station::radioLost(RadioPort& port, const std::string& why) {
    queueLost_ += queues_[port.number() - 1u].clear();
    report(std::string(port.kind()) + " " + std::to_string(port.number()) + " (" + port.name() + ") lost: " + why +
           "; reopening");
    for (int i = 0; i < kMaxLinks; ++i) {
        Slot& s = *slots_[i];
        if (s.used && s.radioPort == port.number() && s.holder != nullptr) s.holder->linkWaitsForRadio(i);
    }
}

void Station::report(const std::string& what) {
    bool onTerminal = false;
    holders_.tell(what, onTerminal);
    if (!onTerminal) log::info("%s", what.c_str());
}

// ---- the radio side of the node commands ----

int Station::listPorts(PortListing* out, int max) {
    int n = 0;
    for (int i = 0; i < radios_->count() && n < max; ++i, ++n) {
        const RadioPort& p = radios_->port(i);
        PortListing& r = out[n];
        r = PortListing{};
        r.number = p.number();
        std::string text = p.description();
        if (!p.isOpen()) text += " (reopening)";
        std::snprintf(r.description, sizeof r.description, "%s", text.c_str());
    }
    return n;
}

int Station::listHeard(uint8_t port, HeardStation* out, int max) { return heard_.list(port, clockNow(), out, max); }

bool Station::sendUnproto(uint8_t port, const Callsign& destination, std::string_view text) {
    return sendUnprotoFrom(port, settings_.callsign, destination, ax25::LinkPath{}, ax25::kPidNoLayer3,
                           reinterpret_cast<const uint8_t*>(text.data()), std::min(text.size(), ax25::kMaxInfo));
}

bool Station::sendUnprotoFrom(uint8_t port, const Callsign& source, const Callsign& destination,
                              const ax25::LinkPath& path, uint8_t pid, const uint8_t* info, size_t length,
                              int sender) {
    if (!portOpen(port) || length > ax25::kMaxInfo) return false;
    ax25::FrameBuilder b(frame_, sizeof frame_);
    b.addresses(destination, source, ax25::Role::Command, path.calls, path.count);
    b.control(ax25::uControl(ax25::Unnumbered::UI, false)).pid(pid);
    b.bytes(info, length);
    if (b.overflowed()) return false;
    return transmit(port, frame_, b.size(), sender);
}

bool Station::sendRaw(uint8_t port, const uint8_t* frame, size_t length, int sender) {
    ax25::ParsedFrame f;
    if (!portOpen(port) || length > molt::ax25::kMaxRadioFrame ||
        !ax25::parseFrame(frame, length, f))
        return false;
    clockNow();
    return transmit(port, frame, length, sender);
}

bool Station::sendParameter(uint8_t port, uint8_t command, const uint8_t* data, size_t length) {
    return portOpen(port) && radios_->port(port - 1).sendParameter(command, data, length);
}

const RadioPort* Station::radio(uint8_t port) const {
    return port >= 1 && port <= radios_->count() ? &radios_->port(port - 1) : nullptr;
}

Station::Counts Station::counts() const {
    Counts c;
    c.badAddress = badAddress_;
    c.notSent = queueLost_;
    for (int i = 0; i < radios_->count(); ++i) {
        const RadioCounts r = radios_->port(i).counts();
        c.oversize += r.oversize;
        c.badFraming += r.badFraming;
        c.notSent += r.notSent + queues_[static_cast<size_t>(i)].refusedTotal();
    }
    return c;
}

}  // namespace kvx
