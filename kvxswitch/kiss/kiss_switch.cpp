// The KISS backend: the terminal's requests, frames from the TNCs to the
// monitor, the heard list and the links, and the links' frames and news
// back out.
#include "kvxswitch/kiss/kiss_switch.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kvxswitch/ax25/frame_builder.h"
#include "kvxswitch/node/link_messages.h"
#include "kvxswitch/host/sim_clock.h"
#include "switch/switch_host.h"

namespace kvx {
namespace {

constexpr uint16_t kMonitorWanted = 0x80;  // SetPortFlags CX: deliver monitor records

ax25::LinkPath pathOf(const ConnectRequest& request) {
    ax25::LinkPath path;
    path.count = std::min(request.digipeaterCount, ax25::kMaxPath);
    for (int i = 0; i < path.count; ++i) path.calls[i] = request.digipeaters[i];
    return path;
}

}  // namespace

KissSwitch::KissSwitch(const KissSettings& settings, SwitchEnvironment env)
    : settings_(settings), resident_(env.resident), ticks_(env.ticks), clock_(env.clock) {
    portCount_ = std::min<int>(static_cast<int>(settings_.ports.size()), kMaxKissPorts);
    for (int i = 0; i < portCount_; ++i)
        ports_[i] = std::make_unique<KissPort>(settings_.ports[static_cast<size_t>(i)], static_cast<uint8_t>(i + 1));
    ax25::LinkSink& sink = *this;
    for (auto& slot : links_) slot = std::make_unique<LinkSlot>(sink, settings_.link);
    if (!settings_.capture.path.empty()) capture_ = std::make_unique<CaptureFile>(settings_.capture, portCount_);
    clockNow();
}

KissSwitch::~KissSwitch() { closePorts(); }

// ---- the terminal's requests ----

bool KissSwitch::readSignature(uint8_t vector, molt::SignatureOut out) {
    if (vector != settings_.interrupt) return false;
    // Resident means a TNC to talk to: every port is tried, and one that
    // opens is enough; the others are opened again later.
    int open = 0;
    for (int i = 0; i < portCount_; ++i) {
        KissPort& p = *ports_[i];
        std::string why;
        if (p.isOpen() || p.openNow(settings_.openTimeoutMs, why))
            ++open;
        else
            std::fprintf(stderr, "kvxswitch: KISS port %u (%s): %s (is the TNC there? see tcp or serial in [[kiss.port]])\n",
                         p.number(), p.name().c_str(), why.c_str());
        // The resident switch keeps every port open from now on, and opens
        // again one that failed or goes away, whatever terminals do.
        if (resident_) p.want(true, clockNow());
    }
    if (open == 0) return false;
    std::memcpy(out.data(), molt::kSwitchSignature, out.size());
    return true;
}

uint8_t KissSwitch::setPortFlags(uint8_t port, uint16_t dx, uint16_t cx) {
    if (port < 1 || port > kHostPortCount) return 0;
    clockNow();
    std::unique_ptr<KissSession>& s = sessions_[port - 1];
    if (dx == 0) {
        if (s) detach(*s);
        return 0;
    }
    if (!s) s = std::make_unique<KissSession>(*this, settings_.callsign);
    const bool monitor = (cx & kMonitorWanted) != 0;
    if (monitor && !s->monitoring) ring_.startReading(s->monitorCursor);
    s->monitoring = monitor;
    // Each program that attaches is greeted (in the resident switch one
    // program after another may use the port); the flags made again are not.
    const bool attaching = !s->attached;
    s->attached = true;
    for (int i = 0; i < portCount_; ++i) ports_[i]->want(true, now_);
    if (attaching) s->node.greet();
    service();
    return 0;
}

void KissSwitch::sendData(uint8_t port, const uint8_t* data, uint16_t count) {
    KissSession* s = session(port);
    if (s == nullptr) return;
    clockNow();
    if (s->link >= 0 && links_[s->link]->link.up()) {
        const size_t taken = links_[s->link]->link.send(data, count, now_);
        s->droppedBytes += count - taken;
    } else {
        s->node.receive(data, count);
    }
    service();
}

uint16_t KissSwitch::receiveData(uint8_t port, uint8_t* buffer, uint16_t capacity) {
    service();
    KissSession* s = session(port);
    if (s == nullptr || capacity == 0) return 0;
    if (const uint16_t n = takeCaptureReport(capture_.get(), s->hostView(), buffer, capacity)) return n;
    const uint16_t n = takeDelivery(s->received, buffer, capacity);
    if (n != 0) settleSessions();
    return n;
}

molt::SwitchState KissSwitch::getState(uint8_t port) {
    service();
    molt::SwitchState state;
    if (const KissSession* s = session(port)) {
        state.dx = s->changed ? 1 : 0;
        state.cx = s->link >= 0 ? 1 : 0;
    }
    return state;
}

void KissSwitch::ackState(uint8_t port) {
    if (KissSession* s = session(port)) s->changed = false;
}

void KissSwitch::sessionRequest(uint8_t port, uint16_t code) {
    KissSession* s = session(port);
    if (s == nullptr || code != 2) return;
    clockNow();
    disconnect(*s);
    service();
}

molt::SessionInfo KissSwitch::getSessionInfo(uint8_t port, molt::SessionCallsignOut callsign) {
    molt::SessionInfo info;
    const KissSession* s = session(port);
    if (s == nullptr || s->link < 0) return info;
    const LinkSlot& slot = *links_[s->link];
    char text[kCallsignTextSize];
    const int n = slot.link.address().remote.format(text);
    std::memcpy(callsign.data(), text, std::min(callsign.size(), static_cast<size_t>(n)));
    info.ax = static_cast<uint16_t>(slot.radioPort | static_cast<uint8_t>(slot.link.state()) << 8);
    info.bx = static_cast<uint16_t>(slot.link.outstanding());
    info.cx = static_cast<uint16_t>(std::min(slot.link.retryCount(), 0xFF));
    info.dx = static_cast<uint16_t>(slot.link.address().path.count);
    return info;
}

uint16_t KissSwitch::fetchMonitorFrame(uint8_t port, molt::MonitorRecordOut buffer) {
    service();
    KissSession* s = session(port);
    if (s == nullptr || !s->monitoring) return 0;
    return ring_.fetch(s->monitorCursor, buffer.data());
}

void KissSwitch::f4Request(uint8_t, uint16_t) {}

molt::SwitchLosses KissSwitch::takeLosses(uint8_t port) {
    molt::SwitchLosses losses;
    KissSession* s = session(port);
    if (s == nullptr) return losses;
    if (s->monitoring) losses.monitorRecords = lossCount(ring_.takeLost(s->monitorCursor));
    losses.receivedBytes = lossCount(s->receivedLost);
    s->receivedLost = 0;
    return losses;
}

int KissSwitch::radioPortCounts(molt::RadioPortCount* out, int max) {
    int n = 0;
    for (int i = 0; i < portCount_ && n < max; ++i, ++n) {
        out[n].port = ports_[i]->number();
        out[n].heard = portCounts_[i].heard;
        out[n].sent = portCounts_[i].sent;
    }
    return n;
}

bool KissSwitch::deliveryPending() {
    passPaced_ = true;
    readsDue_ = true;
    for (const auto& s : sessions_)
        if (s && s->attached &&
            (!s->received.empty() || (s->monitoring && ring_.pending(s->monitorCursor)) ||
             captureReportDue(capture_.get(), s->hostView())))
            return true;
    return false;
}

int KissSwitch::descriptors(int* fds, int max) {
    int n = 0;
    for (int i = 0; i < portCount_ && n < max; ++i)
        if (ports_[i]->fd() >= 0) fds[n++] = ports_[i]->fd();
    return n;
}

int KissSwitch::millisecondsToNextEvent() {
    const uint64_t now = clockNow();
    uint64_t next = ax25::kNoDeadline;
    for (int i = 0; i < portCount_; ++i) next = std::min(next, ports_[i]->nextDueMs(now));
    for (const auto& slot : links_)
        if (slot->used) next = std::min(next, slot->link.nextDeadline());
    if (next == ax25::kNoDeadline) return -1;
    return static_cast<int>(std::min<uint64_t>(next > now ? next - now : 0, 60000));
}

// ---- upkeep ----

void KissSwitch::service() {
    clockNow();
    const bool read = readsDue_ || !passPaced_;
    readsDue_ = false;
    for (int i = 0; i < portCount_; ++i) ports_[i]->service(now_, *this, read);
    for (auto& slot : links_)
        if (slot->used) slot->link.tick(now_);
    settleSessions();
}

uint64_t KissSwitch::clockNow() {
    now_ = clock_.milliseconds();
    return now_;
}

KissSession* KissSwitch::session(uint8_t hostPort) {
    if (hostPort < 1 || hostPort > kHostPortCount) return nullptr;
    KissSession* s = sessions_[hostPort - 1].get();
    return s != nullptr && s->attached ? s : nullptr;
}

// Busy while the terminal falls behind; every change of a link's state is
// a change GetState reports.
void KissSwitch::settleSessions() {
    for (auto& s : sessions_) {
        if (!s || s->link < 0) continue;
        ax25::Link& link = links_[s->link]->link;
        if (s->room() < KissSession::kBusyBelow)
            link.setOwnBusy(true, now_);
        else if (s->room() >= KissSession::kReadyAbove)
            link.setOwnBusy(false, now_);
        if (link.state() != s->shownState) {
            s->shownState = link.state();
            s->changed = true;
        }
    }
}

// The link is ended, but its slot stays taken until its DISC is answered or
// its retries are out (linkEvent frees it then): a slot handed on while its
// link still waits for release could not start another.
void KissSwitch::detach(KissSession& s) {
    if (s.link >= 0) {
        LinkSlot& slot = *links_[s.link];
        slot.session = nullptr;
        s.link = -1;
        s.shownState = ax25::LinkState::Disconnected;
        slot.link.release(now_);
    }
    s.attached = false;
    s.monitoring = false;
    if (resident_) return;
    for (const auto& other : sessions_)
        if (other && other->attached) return;
    closePorts();
}

void KissSwitch::closePorts() {
    for (int i = 0; i < portCount_; ++i) {
        ports_[i]->closeAfterSending(kShutdownSendMs);
        ports_[i]->want(false, now_);
    }
}

// ---- frames heard ----

void KissSwitch::portFrame(KissPort& port, const uint8_t* frame, size_t length) {
    ++portCounts_[port.number() - 1].heard;
    if (capture_) capture_->frame(port.number(), false, frame, length);
    ax25::ParsedFrame f;
    if (length > static_cast<size_t>(molt::record::kMaxFrameLength) || !ax25::parseFrame(frame, length, f)) {
        ++badAddress_;
        return;
    }
    ring_.push(port.number(), frame, length, SimClock::stamp(ticks_.ticksSinceMidnight()));
    heard_.note(f.source, port.number(), clockNow());
    dispatch(port.number(), f);
}

void KissSwitch::dispatch(uint8_t radioPort, const ax25::ParsedFrame& f) {
    // Only what has come all the way along its path to this station: for a
    // link it has, to its own call (the host ports'), or to one the link
    // holder has taken.
    if (!ax25::pathDone(f) || f.kind == ax25::FrameKind::UI) return;
    ax25::LinkAddress address;
    address.local = f.destination;
    address.remote = f.source;
    address.path = ax25::returnPath(f);
    const int found = findLink(radioPort, address);
    if (found >= 0) {
        links_[found]->link.receive(f, now_);
        return;
    }
    const bool own = f.destination == settings_.callsign;
    const bool held = !own && holder_ != nullptr && holder_->takesCallsTo(f.destination);
    if (!own && !held) return;
    if (f.kind == ax25::FrameKind::SABM && f.command && held) {
        if (const int slot = freeLink(); slot >= 0) {
            bindHeld(slot, radioPort, address, true);
            links_[slot]->link.receive(f, now_);
            return;
        }
    } else if (f.kind == ax25::FrameKind::SABM && f.command) {
        const int slot = freeLink();
        for (auto& s : sessions_) {
            if (slot < 0 || !s || !s->attached || s->link >= 0) continue;
            bind(slot, *s, radioPort, address);
            links_[slot]->link.receive(f, now_);
            return;
        }
    }
    const ax25::UnlinkedAnswer a = ax25::answerWithoutLink(f);
    if (!a.answer) return;
    const size_t n = ax25::buildLinkFrame(frame_, sizeof frame_, address, ax25::Role::Response, a.control, a.info,
                                          a.infoLength);
    transmit(radioPort, frame_, n);
}

int KissSwitch::findLink(uint8_t radioPort, const ax25::LinkAddress& address) const {
    for (int i = 0; i < kMaxLinks; ++i) {
        const LinkSlot& s = *links_[i];
        if (s.used && s.radioPort == radioPort && s.link.address().local == address.local &&
            s.link.address().remote == address.remote && s.link.address().path == address.path)
            return i;
    }
    return -1;
}

int KissSwitch::freeLink() const {
    for (int i = 0; i < kMaxLinks; ++i)
        if (!links_[i]->used) return i;
    return -1;
}

KissSwitch::LinkSlot* KissSwitch::slotOf(const ax25::Link& link) {
    for (auto& s : links_)
        if (&s->link == &link) return s.get();
    return nullptr;
}

void KissSwitch::bind(int slot, KissSession& session, uint8_t radioPort, const ax25::LinkAddress& address) {
    LinkSlot& s = *links_[slot];
    s.used = true;
    s.held = s.incoming = false;
    s.radioPort = radioPort;
    s.session = &session;
    s.link.setAddress(address);
    session.link = slot;
    session.changed = true;
}

bool KissSwitch::transmit(uint8_t radioPort, const uint8_t* frame, size_t length) {
    if (length == 0 || radioPort < 1 || radioPort > portCount_) return false;
    if (!ports_[radioPort - 1]->sendData(frame, length)) return false;
    ++portCounts_[radioPort - 1].sent;
    ring_.push(static_cast<uint8_t>(radioPort | molt::kPortSentBit), frame, length,
               SimClock::stamp(ticks_.ticksSinceMidnight()));
    if (capture_) capture_->frame(radioPort, true, frame, length);
    return true;
}

// ---- the links ----

void KissSwitch::linkTransmit(ax25::Link& link, const uint8_t* frame, size_t length) {
    if (LinkSlot* s = slotOf(link)) transmit(s->radioPort, frame, length);
}

void KissSwitch::linkReceived(ax25::Link& link, const uint8_t* data, size_t length) {
    LinkSlot* s = slotOf(link);
    if (s != nullptr && s->held) return holder_->heldLinkReceived(slotIndex(*s), data, length);
    if (s == nullptr || s->session == nullptr) return;
    s->session->deliver(data, length);
    // At once, before the next frame of the same read: it must still fit.
    if (s->session->room() < KissSession::kBusyBelow) link.setOwnBusy(true, now_);
}

void KissSwitch::linkEvent(ax25::Link& link, LinkEvent event) {
    LinkSlot* s = slotOf(link);
    if (s == nullptr) return;
    if (s->held) {
        const bool ended = link.state() == ax25::LinkState::Disconnected;
        if (ended) s->used = s->held = false;
        holder_->heldLinkEvent(slotIndex(*s), event, s->incoming);
        return;
    }
    KissSession* session = s->session;
    if (session != nullptr) {
        if (event == LinkEvent::Connected) session->node.reset();
        writeLinkEvent(*session, event, link.address().remote);
        session->changed = true;
    }
    if (link.state() == ax25::LinkState::Disconnected) {
        s->used = false;
        s->session = nullptr;
        if (session != nullptr) {
            session->link = -1;
            session->shownState = ax25::LinkState::Disconnected;
        }
    }
}

// ---- the ports ----

void KissSwitch::portOpened(KissPort& port, bool again) {
    if (again) report("KISS port " + std::to_string(port.number()) + " (" + port.name() + ") open again");
}

// A link on the port is left to its own retries: frames it sends while the
// TNC is away are lost, T1 runs on, and the link goes on if the TNC is back
// before N2 retries have run out, or ends with its usual failure report.
void KissSwitch::portLost(KissPort& port, const std::string& why) {
    report("KISS port " + std::to_string(port.number()) + " (" + port.name() + ") lost: " + why + "; reopening");
    for (auto& slot : links_) {
        if (!slot->used || slot->radioPort != port.number() || slot->session == nullptr) continue;
        char call[kCallsignTextSize];
        const int n = slot->link.address().remote.format(call);
        slot->session->nodeText("*** The link to " + std::string(call, static_cast<size_t>(n)) +
                                " waits for the TNC: it ends if its retries run out first\r");
    }
}

void KissSwitch::report(const std::string& what) {
    // While the terminal runs, standard error is its screen: the news goes
    // into the session window, and to standard error only when that is not
    // a terminal (or no host port is attached to be told).
    bool told = false;
    for (auto& s : sessions_) {
        if (!s || !s->attached) continue;
        s->nodeText("*** " + what + "\r");
        told = true;
    }
    if (told && ::isatty(STDERR_FILENO)) return;
    std::fprintf(stderr, "kvxswitch: %s\n", what.c_str());
}

// ---- the radio side of the node commands ----

int KissSwitch::listPorts(PortListing* out, int max) const {
    int n = 0;
    for (int i = 0; i < portCount_ && n < max; ++i, ++n) {
        const KissPort& p = *ports_[i];
        PortListing& r = out[n];
        r = PortListing{};
        r.number = p.number();
        std::string text = p.settings().description.empty() ? "KISS " + p.name() : p.settings().description;
        if (!p.isOpen()) text += " (reopening)";
        std::snprintf(r.description, sizeof r.description, "%s", text.c_str());
    }
    return n;
}

int KissSwitch::listHeard(uint8_t port, HeardStation* out, int max) { return heard_.list(port, clockNow(), out, max); }

ConnectOutcome KissSwitch::connect(KissSession& session, const ConnectRequest& request) {
    if (session.link >= 0) return ConnectOutcome::LinkInUse;
    if (request.port < 1 || request.port > portCount_) return ConnectOutcome::NoSuchPort;
    if (!ports_[request.port - 1]->isOpen()) return ConnectOutcome::Failed;
    ax25::LinkAddress address;
    address.local = settings_.callsign;
    address.remote = request.station;
    address.path = pathOf(request);
    if (findLink(request.port, address) >= 0) return ConnectOutcome::LinkInUse;
    const int slot = freeLink();
    if (slot < 0) return ConnectOutcome::Failed;
    bind(slot, session, request.port, address);
    links_[slot]->link.connect(now_);
    return ConnectOutcome::Started;
}

bool KissSwitch::disconnect(KissSession& session) {
    if (session.link < 0) return false;
    links_[session.link]->link.disconnect(now_);
    return true;
}

bool KissSwitch::sendUnproto(uint8_t port, const Callsign& destination, std::string_view text) {
    return sendUnprotoFrom(port, settings_.callsign, destination, ax25::LinkPath{}, ax25::kPidNoLayer3,
                           reinterpret_cast<const uint8_t*>(text.data()), std::min(text.size(), ax25::kMaxInfo));
}

bool KissSwitch::sendUnprotoFrom(uint8_t port, const Callsign& source, const Callsign& destination,
                                 const ax25::LinkPath& path, uint8_t pid, const uint8_t* info, size_t length) {
    if (port < 1 || port > portCount_ || !ports_[port - 1]->isOpen() || length > ax25::kMaxInfo) return false;
    ax25::FrameBuilder b(frame_, sizeof frame_);
    b.addresses(destination, source, ax25::Role::Command, path.calls, path.count);
    b.control(ax25::uControl(ax25::Unnumbered::UI, false)).pid(pid);
    b.bytes(info, length);
    if (b.overflowed()) return false;
    return transmit(port, frame_, b.size());
}

bool KissSwitch::sendRaw(uint8_t port, const uint8_t* frame, size_t length) {
    ax25::ParsedFrame f;
    if (port < 1 || port > portCount_ || !ports_[port - 1]->isOpen() ||
        length > static_cast<size_t>(molt::record::kMaxFrameLength) || !ax25::parseFrame(frame, length, f))
        return false;
    clockNow();
    return transmit(port, frame, length);
}

// ---- held links ----

int KissSwitch::slotIndex(const LinkSlot& slot) const {
    for (int i = 0; i < kMaxLinks; ++i)
        if (links_[i].get() == &slot) return i;
    return -1;
}

void KissSwitch::bindHeld(int slot, uint8_t radioPort, const ax25::LinkAddress& address, bool incoming) {
    LinkSlot& s = *links_[slot];
    s.used = s.held = true;
    s.incoming = incoming;
    s.radioPort = radioPort;
    s.session = nullptr;
    s.link.setAddress(address);
}

int KissSwitch::openHeldLink(uint8_t radioPort, const ax25::LinkAddress& address, ConnectOutcome& outcome) {
    clockNow();
    outcome = ConnectOutcome::Failed;
    if (radioPort < 1 || radioPort > portCount_) {
        outcome = ConnectOutcome::NoSuchPort;
        return -1;
    }
    if (!ports_[radioPort - 1]->isOpen()) return -1;
    if (findLinkFor(radioPort, address.local, address.remote) >= 0) {
        outcome = ConnectOutcome::LinkInUse;
        return -1;
    }
    const int slot = freeLink();
    if (slot < 0) return -1;
    bindHeld(slot, radioPort, address, false);
    outcome = ConnectOutcome::Started;
    links_[slot]->link.connect(now_);
    return slot;
}

ax25::Link* KissSwitch::heldLink(int slot) {
    if (slot < 0 || slot >= kMaxLinks || !links_[slot]->used || !links_[slot]->held) return nullptr;
    return &links_[slot]->link;
}

void KissSwitch::setHeldLinkBusy(int slot, bool busy) {
    if (ax25::Link* link = heldLink(slot)) link->setOwnBusy(busy, clockNow());
}

size_t KissSwitch::sendOnHeld(int slot, const uint8_t* data, size_t length) {
    ax25::Link* link = heldLink(slot);
    if (link == nullptr || !link->up()) return 0;
    return link->send(data, length, clockNow());
}

void KissSwitch::disconnectHeld(int slot) {
    if (ax25::Link* link = heldLink(slot)) link->disconnect(clockNow());
}

void KissSwitch::letGo(int slot) {
    if (heldLink(slot) == nullptr) return;
    LinkSlot& s = *links_[slot];
    s.held = false;  // its last news goes nowhere; the slot is free once the DISC is answered
    clockNow();
    s.link.release(now_);
}

int KissSwitch::findLinkFor(uint8_t radioPort, const Callsign& local, const Callsign& remote) const {
    for (int i = 0; i < kMaxLinks; ++i) {
        const LinkSlot& s = *links_[i];
        if (s.used && s.radioPort == radioPort && s.link.address().local == local && s.link.address().remote == remote)
            return i;
    }
    return -1;
}

const KissPortSettings* KissSwitch::portSettings(uint8_t port) const {
    return port >= 1 && port <= portCount_ ? &ports_[port - 1]->settings() : nullptr;
}

KissSwitch::Counts KissSwitch::counts() const {
    Counts c;
    c.badAddress = badAddress_;
    for (int i = 0; i < portCount_; ++i) {
        c.oversize += ports_[i]->counts().oversize;
        c.badEscape += ports_[i]->counts().badEscapes;
        c.notSent += ports_[i]->droppedFrames();
    }
    for (const auto& s : sessions_)
        if (s) c.notDelivered += s->droppedBytes;
    return c;
}

const ax25::Link* KissSwitch::linkOf(uint8_t hostPort) const {
    if (hostPort < 1 || hostPort > kHostPortCount) return nullptr;
    const KissSession* s = sessions_[hostPort - 1].get();
    return s != nullptr && s->link >= 0 ? &links_[s->link]->link : nullptr;
}

}  // namespace kvx
