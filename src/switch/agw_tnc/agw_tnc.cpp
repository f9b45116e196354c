// The AGW backend: the server connection's life (presence, start-up, loss
// and reconnection, shutdown), the link table the holders share, and what
// each frame from the server does.
#include "switch/agw_tnc/agw_tnc.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "common/format/byte_order.h"
#include "switch/agw_tnc/agw_own_frame.h"
#include "switch/host/host_ports.h"
#include "switch/log/log.h"
#include "common/host/switch_host.h"

namespace kvx {

namespace {

constexpr uint64_t kFirstBackoffMs = 1000;
constexpr uint64_t kMaxBackoffMs = 8000;
constexpr uint64_t kVersionTimeoutMs = 3000;
constexpr uint64_t kOutstandingIntervalMs = 1000;
constexpr int kBusyPollMs = 20;  // while a connect or a send is in progress
constexpr int kShutdownSendMs = 500;
constexpr int kReadsPerService = 16;  // bounds the work of one request
// What a link event line needs: its words, a callsign, the CR.
constexpr size_t kLinkEventRoom = 40;
constexpr size_t kMaxDataFrame = 256;  // the engine's usual PACLEN
constexpr uint8_t kPidNoLayer3 = 0xF0;
constexpr size_t kLoginFieldSize = 255;
constexpr uint8_t kRegistered = 1;
// Every host port, and one more for a holder that is none.
constexpr int kMaxWaiting = molt::kHostPortCount + 1;
// The station's own frames come from the server only as monitor text; what
// the capture holds of them is rebuilt from it (agw_own_frame.h).
constexpr std::string_view kRebuiltFrameComment =
    "rebuilt from the TNC's monitor text: the control field is one byte (sequence numbers modulo 8), "
    "and XID, TEST and FRMR information is not kept";

uint64_t elapsed(uint64_t from, uint64_t now) { return now > from ? now - from : 0; }
int waitFor(uint64_t due, uint64_t passed) {
    return static_cast<int>(std::min<uint64_t>(due - std::min(due, passed), 60000));
}

bool callOf(const char (&field)[kAgwCallSize], Callsign& out) { return parseCallsign(agwCall(field), out); }

bool mentions(const uint8_t* data, uint32_t length, std::string_view word) {
    return std::string_view(reinterpret_cast<const char*>(data), length).find(word) != std::string_view::npos;
}

uint8_t radioPortOf(uint8_t agwPort) { return static_cast<uint8_t>((agwPort + 1) & molt::kPortNumberMask); }

}  // namespace

AgwTnc::AgwTnc(const AgwSettings& settings, SwitchEnvironment env)
    : settings_(settings), ticks_(env.ticks), clock_(env.clock) {
    connection_.setServer(settings_.host, settings_.port);
    // The TNC's ports are known only once it answers; each gets its
    // interface in the capture when its first frame comes.
    if (!settings_.capture.path.empty()) capture_ = std::make_unique<CaptureFile>(settings_.capture, 0);
}

// Holders that stayed are not told: they go with the switch.
AgwTnc::~AgwTnc() {
    holders_.clear();
    hostPorts_ = nullptr;
    closeForShutdown();
}

// ---- holders ----

void AgwTnc::addHolder(LinkHolder& holder) {
    holders_.add(holder);
    if (HostPorts* ports = holder.hostPorts()) hostPorts_ = ports;
}

void AgwTnc::removeHolder(LinkHolder& holder) {
    for (int i = 0; i < kMaxLinks; ++i)
        if (slots_[i].used && slots_[i].holder == &holder) letGo(i);
    if (holder.hostPorts() == hostPorts_) hostPorts_ = nullptr;
    holders_.remove(holder);
}

// ---- presence and upkeep ----

bool AgwTnc::readSignature(uint8_t vector, molt::SignatureOut out) {
    if (vector != settings_.interrupt) return false;
    if (server_ != Server::Ready) {
        std::string why;
        if (!checkPresence(why)) {
            report(why, log::Level::Error);
            return false;
        }
    }
    std::memcpy(out.data(), molt::kSwitchSignature, out.size());
    return true;
}

void AgwTnc::hostPortsInUse(bool inUse) {
    if (!inUse) {
        wanted_ = false;
        closeForShutdown();
        return;
    }
    if (!wanted_) {
        wanted_ = true;
        backoffMs_ = 0;  // connect at once if the presence check's connection is gone
    }
    if (server_ == Server::Ready) startMonitoring();
}

void AgwTnc::service() {
    const uint64_t now = clock_.milliseconds();
    endShedding();
    if (server_ == Server::Idle && wanted_ && elapsed(failMs_, now) >= backoffMs_) beginConnect();
    if (server_ == Server::Connecting) {
        std::string error;
        if (!connection_.finishConnect(0, error))
            loseServer(error);
        else if (connection_.state() == AgwConnection::State::Open)
            askVersion();
    }
    if (serverTalking()) readFrames();
    if (server_ == Server::AwaitingVersion && elapsed(versionAskedMs_, now) >= kVersionTimeoutMs)
        loseServer("no answer to the version request");
    if (server_ == Server::Ready)
        for (Slot& s : slots_)
            if (s.used && s.state == HostLinkState::Connected &&
                elapsed(s.outstandingAskedMs, now) >= kOutstandingIntervalMs) {
                s.outstandingAskedMs = now;
                sendFrame(agwkind::kOutstanding, s.agwPort, &s.address.remote);
            }
    flushOrLose();
}

// A shedding port holds the stream again once it has caught up: half its
// received queue free, and its monitor cursor no longer a whole ring behind.
void AgwTnc::endShedding() {
    for (uint8_t p = 1; p <= molt::kHostPortCount; ++p) {
        bool& shedding = shedding_[p - 1];
        if (shedding && (hostPorts_ == nullptr || !hostPorts_->attached(p) ||
                         (hostPorts_->room(p) >= HostPorts::kReceiveSize / 2 && !hostPorts_->monitorFull(p))))
            shedding = false;
    }
}

int AgwTnc::descriptors(int* fds, int max) {
    // A frame waiting for room is no work until the terminal takes
    // something; the socket's readiness then would only make its loop spin.
    if (max < 1 || connection_.fd() < 0 || framePending_) return 0;
    fds[0] = connection_.fd();
    return 1;
}

int AgwTnc::millisecondsToNextEvent() {
    if (!wanted_) return -1;
    const uint64_t now = clock_.milliseconds();
    int wait = -1;
    const auto sooner = [&wait](int w) { wait = wait < 0 ? w : std::min(wait, w); };
    switch (server_) {
        case Server::Idle: wait = waitFor(backoffMs_, elapsed(failMs_, now)); break;
        case Server::Connecting: wait = kBusyPollMs; break;
        case Server::AwaitingVersion: wait = waitFor(kVersionTimeoutMs, elapsed(versionAskedMs_, now)); break;
        case Server::Ready:
            for (const Slot& s : slots_)
                if (s.used && s.state == HostLinkState::Connected)
                    sooner(waitFor(kOutstandingIntervalMs, elapsed(s.outstandingAskedMs, now)));
            // A port holding the stream while others wait is made to shed then.
            if (holding_ && attachedCount() > 1) sooner(waitFor(kStreamHoldMs, elapsed(heldSinceMs_, now)));
            break;
    }
    if (connection_.sendPending()) sooner(kBusyPollMs);
    return wait;
}

int AgwTnc::radioPortCounts(molt::RadioPortCount* out, int max) {
    int n = 0;
    for (uint8_t port = 1; port <= AgwPorts::kMaxPorts && n < max; ++port)
        if (ports_.hasPort(port)) {
            out[n].port = port;
            out[n].heard = portCounts_[port - 1].heard;
            out[n].sent = portCounts_[port - 1].sent;
            ++n;
        }
    return n;
}

uint64_t AgwTnc::framesHeard() const {
    uint64_t n = 0;
    for (const PortCount& c : portCounts_) n += c.heard;
    return n;
}

uint64_t AgwTnc::framesSent() const {
    uint64_t n = 0;
    for (const PortCount& c : portCounts_) n += c.sent;
    return n;
}

// ---- the links ----

int AgwTnc::openLink(LinkHolder& holder, uint8_t radioPort, const ax25::LinkAddress& address, ConnectOutcome& outcome) {
    outcome = ConnectOutcome::Failed;
    if (server_ != Server::Ready) return -1;
    if (!ports_.hasPort(radioPort)) {
        outcome = ConnectOutcome::NoSuchPort;
        return -1;
    }
    const uint8_t port = static_cast<uint8_t>(radioPort - 1);
    // The server would take a second link to the same station from the same
    // call for the first one.
    for (const Slot& s : slots_)
        if (s.used && s.agwPort == port && s.address.remote == address.remote) {
            outcome = ConnectOutcome::StationInUse;
            return -1;
        }
    const int slot = freeSlot();
    if (slot < 0) return -1;
    bool sent;
    if (address.path.count == 0) {
        sent = sendFrame(agwkind::kConnect, port, &address.remote);
    } else {
        // One byte with the count, then ten bytes per call.
        uint8_t via[1 + ax25::kMaxPath * kAgwCallSize] = {};
        via[0] = static_cast<uint8_t>(address.path.count);
        for (int i = 0; i < address.path.count; ++i) {
            char text[kCallsignTextSize];
            const int n = address.path.calls[i].format(text);
            std::memcpy(via + 1 + static_cast<size_t>(i) * kAgwCallSize, text, static_cast<size_t>(n));
        }
        sent = sendFrame(agwkind::kConnectVia, port, &address.remote, via,
                         static_cast<uint32_t>(1 + static_cast<size_t>(address.path.count) * kAgwCallSize));
    }
    if (!sent) return -1;
    Slot& s = slots_[slot];
    s = Slot{};
    s.used = true;
    s.state = HostLinkState::Connecting;
    s.agwPort = port;
    s.address = address;
    s.address.local = settings_.callsign;  // the only call registered with the server
    s.holder = &holder;
    outcome = ConnectOutcome::Started;
    return slot;
}

size_t AgwTnc::sendOnLink(int slot, const uint8_t* data, size_t length) {
    if (!validSlot(slot) || slots_[slot].state != HostLinkState::Connected || server_ != Server::Ready) return 0;
    const Slot& s = slots_[slot];
    size_t done = 0;
    while (done < length) {
        const size_t n = std::min(length - done, kMaxDataFrame);
        if (!sendFrame(agwkind::kData, s.agwPort, &s.address.remote, data + done, static_cast<uint32_t>(n),
                       kPidNoLayer3))
            break;
        done += n;
    }
    return done;
}

// The server ends the link once what it has queued has gone; there is no
// sooner end to ask it for.
void AgwTnc::disconnectLink(int slot) {
    if (!validSlot(slot)) return;
    Slot& s = slots_[slot];
    if (s.state == HostLinkState::Disconnecting) return;
    sendFrame(agwkind::kDisconnect, s.agwPort, &s.address.remote);
    s.state = HostLinkState::Disconnecting;
}

// The slot is free at once: the server's answer to the 'd' finds no link
// and goes nowhere.
void AgwTnc::letGo(int slot) {
    if (!validSlot(slot)) return;
    const Slot& s = slots_[slot];
    if (server_ == Server::Ready) sendFrame(agwkind::kDisconnect, s.agwPort, &s.address.remote);
    slots_[slot].used = false;
    slots_[slot].holder = nullptr;
    slots_[slot].state = HostLinkState::None;
}

LinkView AgwTnc::linkView(int slot) const {
    LinkView v;
    if (slot < 0 || slot >= kMaxLinks) return v;
    const Slot& s = slots_[slot];
    v.exists = s.used;
    v.radioPort = radioPortOf(s.agwPort);
    v.state = s.used ? s.state : HostLinkState::None;
    v.address = s.address;
    v.bl = s.outstanding;
    v.cl = static_cast<uint8_t>(s.address.path.count);
    v.dl = server_ == Server::Ready ? 1 : 0;
    return v;
}

// Freed first: the holder may start another link at once. The address
// stays for the holder's last words about it.
void AgwTnc::endLink(int slot, LinkEvent event) {
    Slot& s = slots_[slot];
    LinkHolder* holder = s.holder;
    s.used = false;
    s.holder = nullptr;
    s.state = HostLinkState::None;
    if (holder != nullptr) holder->linkEvent(slot, event);
}

int AgwTnc::findLink(uint8_t agwPort, const char (&call)[kAgwCallSize]) const {
    Callsign station;
    if (!callOf(call, station)) return -1;
    for (int i = 0; i < kMaxLinks; ++i)
        if (slots_[i].used && slots_[i].agwPort == agwPort && slots_[i].address.remote == station) return i;
    return -1;
}

// Data from the far station is taken until the server says the link is
// gone, also after ESC while the link is being ended.
int AgwTnc::farDataLink(const AgwHeader& header) const {
    const int slot = findLink(header.port, header.callFrom);
    if (slot < 0) return -1;
    const HostLinkState state = slots_[slot].state;
    return state == HostLinkState::Connected || state == HostLinkState::Disconnecting ? slot : -1;
}

int AgwTnc::freeSlot() const {
    for (int i = 0; i < kMaxLinks; ++i)
        if (!slots_[i].used) return i;
    return -1;
}

uint8_t AgwTnc::hostPortOf(int slot) {
    LinkHolder* holder = slots_[slot].holder;
    if (hostPorts_ == nullptr || holder == nullptr || holder->hostPorts() != hostPorts_) return 0;
    for (uint8_t p = 1; p <= molt::kHostPortCount; ++p)
        if (hostPorts_->linkSlot(p) == slot) return p;
    return 0;
}

// The one a station calling in would take (HostPorts::acceptCall).
uint8_t AgwTnc::idleHostPort() const {
    if (hostPorts_ == nullptr) return 0;
    for (uint8_t p = 1; p <= molt::kHostPortCount; ++p)
        if (hostPorts_->attached(p) && hostPorts_->linkSlot(p) < 0) return p;
    return 0;
}

int AgwTnc::attachedCount() const {
    int n = 0;
    if (hostPorts_ != nullptr)
        for (uint8_t p = 1; p <= molt::kHostPortCount; ++p) n += hostPorts_->attached(p) ? 1 : 0;
    return n;
}

// ---- the server connection ----

bool AgwTnc::checkPresence(std::string& why) {
    closeForShutdown();
    std::string error;
    if (!connection_.start(error) || !connection_.finishConnect(settings_.answerTimeoutMs, error)) {
        why = error + " (is the TNC running with its AGW port there? see host and port in [agw])";
        return false;
    }
    if (connection_.state() != AgwConnection::State::Open) {
        connection_.close();
        why = "no answer to the connect (is the TNC running with its AGW port there? see host and port in [agw])";
        return false;
    }
    askVersion();
    connection_.flush();
    // Real time here: the presence check runs before the terminal's loop,
    // and may wait, a bounded time, for the engine to start reading.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.answerTimeoutMs);
    while (server_ == Server::AwaitingVersion) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (connection_.waitReadable(static_cast<int>(left.count()))) readFrames();
    }
    if (server_ == Server::Ready) return true;
    if (server_ == Server::AwaitingVersion)
        loseServer(heardFromServer_ ? "not an AGW server (no valid answer to the version request)"
                                    : "no answer to the version request");
    why = lastFailure_ + " (is the TNC running with its AGW port there? see host and port in [agw])";
    return false;
}

void AgwTnc::beginConnect() {
    std::string error;
    if (!connection_.start(error)) {
        loseServer(error);
        return;
    }
    server_ = Server::Connecting;
    if (connection_.state() == AgwConnection::State::Open) askVersion();
}

void AgwTnc::askVersion() {
    server_ = Server::AwaitingVersion;
    versionAskedMs_ = clock_.milliseconds();
    heardFromServer_ = false;
    sendFrame(agwkind::kVersion, 0, nullptr);
}

void AgwTnc::becomeReady() {
    server_ = Server::Ready;
    backoffMs_ = 0;
    if (outageReported_) {
        report("connected again", log::Level::Info);
        outageReported_ = false;
    }
    if (!settings_.user.empty()) {
        uint8_t login[2 * kLoginFieldSize] = {};
        std::memcpy(login, settings_.user.data(), std::min(settings_.user.size(), kLoginFieldSize));
        std::memcpy(login + kLoginFieldSize, settings_.password.data(),
                    std::min(settings_.password.size(), kLoginFieldSize));
        sendFrame(agwkind::kLogin, 0, nullptr, login, sizeof login);
        std::memset(login, 0, sizeof login);
    }
    if (wanted_) startMonitoring();
}

void AgwTnc::startMonitoring() {
    if (!registered_) {
        registered_ = true;
        sendFrame(agwkind::kRegister, 0, nullptr);
        sendFrame(agwkind::kPorts, 0, nullptr);
    }
    if (!rawMonitoring_) {
        rawMonitoring_ = true;
        sendFrame(agwkind::kRawMonitor, 0, nullptr);
    }
    if (!textMonitoring_) {
        textMonitoring_ = true;
        sendFrame(agwkind::kTextMonitor, 0, nullptr);
    }
}

void AgwTnc::readFrames() {
    int reads = 0;
    while (serverTalking()) {
        if (framePending_ && !dispatchFrame()) return;  // no room yet: the rest waits where it is
        if (!serverTalking()) return;
        if (inputAt_ == inputEnd_) {
            if (reads++ == kReadsPerService) return;
            const ssize_t n = connection_.receive(input_, sizeof input_);
            if (n < 0) {
                loseServer(server_ == Server::AwaitingVersion ? "the server closed the connection without answering"
                                                              : "the server closed the connection");
                return;
            }
            if (n == 0) return;
            heardFromServer_ = true;
            inputAt_ = 0;
            inputEnd_ = static_cast<size_t>(n);
        }
        const uint8_t* next = input_ + inputAt_;
        size_t left = inputEnd_ - inputAt_;
        const AgwFrameReader::Result result = reader_.feed(next, left);
        inputAt_ = inputEnd_ - left;
        if (result == AgwFrameReader::Result::TooLong) {
            loseServer((server_ == Server::AwaitingVersion ? "not an AGW server: a frame announces "
                                                           : "protocol error: a frame announces ") +
                       std::to_string(reader_.header().dataLength) + " bytes of data");
            return;
        }
        if (result == AgwFrameReader::Result::Frame) {
            framePending_ = true;
            pendingDelivered_ = 0;
        }
    }
}

// Hands the frame the reader holds on, when every queue it goes to has
// room; false while it must wait. With other ports attached, the host ports
// it waits for shed once it has waited kStreamHoldMs, and it goes on.
bool AgwTnc::dispatchFrame() {
    const AgwHeader& header = reader_.header();
    const uint8_t* data = reader_.data();
    if (server_ == Server::Ready) {
        uint8_t waiting[kMaxWaiting];
        const int count = waitingFor(header, waiting);
        if (count > 0) {
            const uint64_t now = clock_.milliseconds();
            if (!holding_) {
                holding_ = true;
                heldSinceMs_ = now;
            }
            if (attachedCount() < 2 || elapsed(heldSinceMs_, now) < kStreamHoldMs) return false;
            bool shed = false;
            for (int i = 0; i < count; ++i) {
                if (waiting[i] == 0) continue;  // a holder that is no host port cannot shed
                shed = true;
                shedding_[waiting[i] - 1] = true;
                log::warning(
                    "host port %u has not taken what it was sent for %llu ms while other ports wait; what "
                    "it has no room for is dropped and counted until it catches up",
                    waiting[i], static_cast<unsigned long long>(kStreamHoldMs));
            }
            // The shedding ports no longer wait: what they lack room for goes.
            if (!shed || waitingFor(header, waiting) > 0) return false;
        }
        if (header.kind == agwkind::kData)
            if (const int slot = farDataLink(header); slot >= 0) deliverFarData(slot, header, data);
    }
    holding_ = false;
    framePending_ = false;
    handleFrame(header, data);
    return true;
}

// The host ports (not shedding) that lack room for the frame, 0 for a
// holder that is none; of a far station's data, what fits is handed on
// meanwhile.
int AgwTnc::waitingFor(const AgwHeader& header, uint8_t* out) {
    int count = 0;
    switch (header.kind) {
        case agwkind::kData: {
            const int slot = farDataLink(header);
            if (slot < 0) break;
            deliverFarData(slot, header, reader_.data());
            if (pendingDelivered_ < header.dataLength) out[count++] = hostPortOf(slot);
            break;
        }
        case agwkind::kRawFrame:
        case agwkind::kOwnFrameText:
            if (hostPorts_ == nullptr) break;
            for (uint8_t p = 1; p <= molt::kHostPortCount; ++p)
                if (!shedding_[p - 1] && hostPorts_->monitorFull(p)) out[count++] = p;
            break;
        case agwkind::kConnect:
        case agwkind::kDisconnect: {
            if (hostPorts_ == nullptr) break;
            const int slot = findLink(header.port, header.callFrom);
            uint8_t p = slot >= 0 ? hostPortOf(slot) : 0;
            if (slot < 0 && header.kind == agwkind::kConnect &&
                !mentions(reader_.data(), header.dataLength, "CONNECTED With"))
                p = idleHostPort();
            if (p != 0 && !shedding_[p - 1] && hostPorts_->room(p) < kLinkEventRoom) out[count++] = p;
            break;
        }
        default: break;
    }
    return count;
}

// A far station's data goes in as far as its holder has room (the host
// ports leave room for their own lines); a shedding port drops the rest.
void AgwTnc::deliverFarData(int slot, const AgwHeader& header, const uint8_t* data) {
    LinkHolder* holder = slots_[slot].holder;
    if (holder == nullptr) return;
    const size_t n = std::min<size_t>(holder->linkRoom(slot), header.dataLength - pendingDelivered_);
    if (n > 0) {
        holder->linkReceived(slot, data + pendingDelivered_, n);
        pendingDelivered_ += static_cast<uint32_t>(n);
    }
    const uint8_t port = hostPortOf(slot);
    if (pendingDelivered_ < header.dataLength && port != 0 && shedding_[port - 1]) {
        hostPorts_->countLosses(port, 0, header.dataLength - pendingDelivered_);
        pendingDelivered_ = header.dataLength;
    }
}

void AgwTnc::loseServer(const std::string& why) {
    connection_.close();
    resetInput();
    server_ = Server::Idle;
    registered_ = rawMonitoring_ = textMonitoring_ = false;
    failMs_ = clock_.milliseconds();
    backoffMs_ = backoffMs_ == 0 ? kFirstBackoffMs : std::min(2 * backoffMs_, kMaxBackoffMs);
    lastFailure_ = why;
    for (int i = 0; i < kMaxLinks; ++i)
        if (slots_[i].used) endLink(i, LinkEvent::Disconnected);
    if (wanted_ && !outageReported_) {
        report("lost: " + why + "; reconnecting", log::Level::Warning);
        outageReported_ = true;
    }
}

void AgwTnc::resetInput() {
    reader_.reset();
    inputAt_ = inputEnd_ = 0;
    framePending_ = false;
    pendingDelivered_ = 0;
    holding_ = false;
}

void AgwTnc::closeForShutdown() {
    if (server_ == Server::Ready) {
        for (const Slot& s : slots_)
            if (s.used) sendFrame(agwkind::kDisconnect, s.agwPort, &s.address.remote);
        if (registered_) sendFrame(agwkind::kUnregister, 0, nullptr);
    }
    connection_.closeAfterSending(kShutdownSendMs);
    resetInput();
    server_ = Server::Idle;
    registered_ = rawMonitoring_ = textMonitoring_ = false;
    for (int i = 0; i < kMaxLinks; ++i)
        if (slots_[i].used) endLink(i, LinkEvent::Disconnected);
}

void AgwTnc::flushOrLose() {
    if (connection_.state() == AgwConnection::State::Open && !connection_.flush())
        loseServer("the connection failed while sending");
}

// ---- frames from the server ----

void AgwTnc::handleFrame(const AgwHeader& header, const uint8_t* data) {
    if (server_ == Server::AwaitingVersion) {
        if (header.kind == agwkind::kVersion)
            becomeReady();
        else
            loseServer("not an AGW server (it answered the version request with something else)");
        return;
    }
    const uint32_t length = header.dataLength;
    const uint8_t radioPort = radioPortOf(header.port);
    PortCount* counts = header.port < AgwPorts::kMaxPorts ? &portCounts_[header.port] : nullptr;
    switch (header.kind) {
        case agwkind::kRegister:
            if (length < 1 || data[0] != kRegistered)
                // The answer carries no reason: the likely ones are named,
                // and where the TNC is another switch, its log says which.
                report("refused to register the callsign: another client of the TNC may hold it, or (a switch "
                       "serving AGW) it is that station's own, which its host ports use; take another SSID, "
                       "and see the TNC's log",
                       log::Level::Warning);
            break;
        case agwkind::kPorts:
            ports_.setPorts(data, length);
            portsKnown_ = true;
            break;
        case agwkind::kRawFrame: {
            // One byte (the port, as KISS has it), then the frame.
            if (length < 1) break;
            if (counts != nullptr) ++counts->heard;
            record(radioPort, data + 1, length - 1);
            if (capture_) capture_->frame(radioPort, false, data + 1, length - 1);
            Callsign source;
            if (callOf(header.callFrom, source)) heard_.note(source, radioPort, clock_.milliseconds());
            break;
        }
        case agwkind::kOwnFrameText: {
            const size_t n = rebuildOwnFrame(data, length, frame_, sizeof frame_);
            if (n > 0) {
                if (counts != nullptr) ++counts->sent;
                record(static_cast<uint8_t>(radioPort | molt::kPortSentBit), frame_, n);
                if (capture_) capture_->frame(radioPort, true, frame_, n, kRebuiltFrameComment);
            }
            break;
        }
        case agwkind::kConnect: handleConnected(header, data); break;
        case agwkind::kDisconnect: handleDisconnected(header, data); break;
        case agwkind::kData: break;  // handed on as it fits, by dispatchFrame
        case agwkind::kOutstanding:
            // The server answers for the link to the station in its call-to field.
            if (const int slot = findLink(header.port, header.callTo); slot >= 0 && length >= 4)
                slots_[slot].outstanding = static_cast<uint8_t>(std::min<uint32_t>(molt::readLittle32(data), 0xFF));
            break;
        default: break;  // heard frames as text (the raw frames carry them), and the rest
    }
}

void AgwTnc::record(uint8_t portByte, const uint8_t* frame, size_t length) {
    records_.push(portByte, frame, length, static_cast<uint16_t>(ticks_.ticksSinceMidnight()));
}

// The answer to a connect of ours, or a station calling in. The server
// answers a connect of ours "CONNECTED With", a caller "CONNECTED To": an
// answer nobody waits for (its holder let go meanwhile) is no caller, and
// the link is ended at once, as is a caller no holder takes.
void AgwTnc::handleConnected(const AgwHeader& header, const uint8_t* data) {
    Callsign from;
    if (!callOf(header.callFrom, from)) return;
    const uint64_t now = clock_.milliseconds();
    if (const int found = findLink(header.port, header.callFrom); found >= 0) {
        Slot& s = slots_[found];
        if (s.state != HostLinkState::Connecting) return;  // told already, or being ended
        s.state = HostLinkState::Connected;
        s.outstanding = 0;
        s.outstandingAskedMs = now;
        if (s.holder != nullptr) s.holder->linkEvent(found, LinkEvent::Connected);
        return;
    }
    const int slot = mentions(data, header.dataLength, "CONNECTED With") ? -1 : freeSlot();
    if (slot >= 0) {
        // Bound before the holders are asked, so that they may read the
        // link's address; a holder that declines leaves it free again.
        Slot& s = slots_[slot];
        s = Slot{};
        s.used = true;
        s.state = HostLinkState::Connected;
        s.agwPort = header.port;
        s.address.local = settings_.callsign;
        s.address.remote = from;
        s.outstandingAskedMs = now;
        for (LinkHolder* h : holders_) {
            s.holder = h;
            if (h->acceptCall(slot, radioPortOf(header.port), s.address)) {
                h->linkEvent(slot, LinkEvent::Connected);
                return;
            }
        }
        s.used = false;
        s.holder = nullptr;
        s.state = HostLinkState::None;
    }
    sendFrame(agwkind::kDisconnect, header.port, &from);
}

// The server's words say how the link ended; the holder is told in the
// switch's: retries run out ("RETRYOUT") is a failure, unless the link was
// being ended anyway; an attempt that ends otherwise was refused.
void AgwTnc::handleDisconnected(const AgwHeader& header, const uint8_t* data) {
    const int slot = findLink(header.port, header.callFrom);
    if (slot < 0) return;
    const HostLinkState state = slots_[slot].state;
    LinkEvent event = LinkEvent::Disconnected;
    if (state != HostLinkState::Disconnecting && mentions(data, header.dataLength, "RETRYOUT"))
        event = LinkEvent::Failure;
    else if (state == HostLinkState::Connecting)
        event = LinkEvent::Busy;
    endLink(slot, event);
}

bool AgwTnc::sendFrame(char kind, uint8_t port, const Callsign* to, const uint8_t* data, uint32_t length, uint8_t pid) {
    AgwHeader header;
    header.port = port;
    header.kind = kind;
    header.pid = pid;
    char text[kCallsignTextSize];
    settings_.callsign.format(text);
    setAgwCall(header.callFrom, text);
    if (to != nullptr) {
        to->format(text);
        setAgwCall(header.callTo, text);
    }
    header.dataLength = length;
    return connection_.send(header, data);
}

// While the terminal runs, standard error is its screen: the news goes to
// the operators, and to standard error only when that is not a terminal
// (or nobody was there to be told).
void AgwTnc::report(const std::string& what, log::Level level) {
    bool onTerminal = false;
    holders_.tell("AGW server " + what, onTerminal);
    if (onTerminal) return;
    log::line(level, "AGW server %s:%u: %s", settings_.host.c_str(), settings_.port, what.c_str());
}

// ---- the radio side of the node commands ----

int AgwTnc::listHeard(uint8_t port, HeardStation* out, int max) {
    return heard_.list(port, clock_.milliseconds(), out, max);
}

bool AgwTnc::sendUnproto(uint8_t port, const Callsign& destination, std::string_view text) {
    if (server_ != Server::Ready || !ports_.hasPort(port)) return false;
    return sendFrame(agwkind::kUnproto, static_cast<uint8_t>(port - 1), &destination,
                     reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), kPidNoLayer3);
}

}  // namespace kvx
