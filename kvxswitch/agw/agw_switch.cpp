// The AGW backend: the terminal's requests, the server connection's life
// (presence, start-up, loss and reconnection, shutdown) and what each frame
// from the server does.
#include "kvxswitch/agw/agw_switch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "format/byte_order.h"
#include "kvxswitch/agw/agw_own_frame.h"
#include "kvxswitch/node/link_messages.h"
#include "switch/switch_host.h"

namespace kvx {

namespace {

constexpr uint64_t kFirstBackoffMs = 1000;
constexpr uint64_t kMaxBackoffMs = 8000;
constexpr uint64_t kVersionTimeoutMs = 3000;
constexpr uint64_t kOutstandingIntervalMs = 1000;
constexpr int kBusyPollMs = 20;          // while a connect or a send is in progress
constexpr int kShutdownSendMs = 500;
constexpr int kReadsPerService = 16;     // bounds the work of one request
// Room in the byte queue that a far station's data leaves free, for the
// switch's own lines: a link event, a node reply, a report.
constexpr size_t kOwnTextReserve = 2048;
// What a link event line needs: its words, a callsign, the CR.
constexpr size_t kLinkEventRoom = 40;
constexpr uint16_t kMaxDataFrame = 256;  // the engine's usual PACLEN
constexpr uint16_t kMonitorWanted = 0x80;  // SetPortFlags CX: deliver monitor records
constexpr uint8_t kPidNoLayer3 = 0xF0;
constexpr size_t kLoginFieldSize = 255;
constexpr uint8_t kRegistered = 1;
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

}  // namespace

AgwSwitch::AgwSwitch(const AgwSettings& settings, SwitchEnvironment env)
    : settings_(settings), ticks_(env.ticks), clock_(env.clock) {
    connection_.setServer(settings_.host, settings_.port);
    for (int i = 0; i < kHostPortCount; ++i)
        sessions_[i] = std::make_unique<AgwSession>(*this, static_cast<uint8_t>(i + 1), settings_.callsign);
    // The TNC's ports are known only once it answers; each gets its
    // interface in the capture when its first frame comes.
    if (!settings_.capture.path.empty()) capture_ = std::make_unique<CaptureFile>(settings_.capture, 0);
}

AgwSwitch::~AgwSwitch() { closeForShutdown(); }

AgwSession* AgwSwitch::session(uint8_t port) const {
    return port >= 1 && port <= kHostPortCount ? sessions_[port - 1].get() : nullptr;
}

int AgwSwitch::attachedCount() const {
    int n = 0;
    for (const auto& s : sessions_) n += s->attached ? 1 : 0;
    return n;
}

// ---- the terminal's requests ----

bool AgwSwitch::readSignature(uint8_t vector, molt::SignatureOut out) {
    if (vector != settings_.interrupt) return false;
    if (server_ != Server::Ready) {
        std::string why;
        if (!checkPresence(why)) {
            report(why);
            return false;
        }
    }
    std::memcpy(out.data(), molt::kSwitchSignature, out.size());
    return true;
}

uint8_t AgwSwitch::setPortFlags(uint8_t port, uint16_t dx, uint16_t cx) {
    AgwSession* s = session(port);
    if (s == nullptr) return 0;
    if (dx == 0 && cx == 0) {
        detach(*s);
        if (attachedCount() == 0) {
            wanted_ = false;
            closeForShutdown();
        } else if (connection_.state() == AgwConnection::State::Open && !connection_.flush()) {
            loseServer("the connection failed while sending");
        }
        return 0;
    }
    s->attached = true;
    const bool monitor = (cx & kMonitorWanted) != 0;
    if (monitor && !s->monitoring) records_.startReading(s->cursor);
    s->monitoring = monitor;
    if (!wanted_) {
        wanted_ = true;
        backoffMs_ = 0;  // connect at once if the presence check's connection is gone
    }
    if (portsKnown_ && !s->greeted) {
        s->greeted = true;
        s->node.greet();
    }
    if (server_ == Server::Ready) startMonitoring();
    service();
    return 0;
}

// A port left with its link up ends the link: no program would see it.
void AgwSwitch::detach(AgwSession& s) {
    if (s.link != AgwLinkState::None && server_ == Server::Ready)
        sendFrame(agwkind::kDisconnect, s.linkPort, &s.farStation);
    s.detach();
}

void AgwSwitch::sendData(uint8_t port, const uint8_t* data, uint16_t count) {
    AgwSession* s = session(port);
    if (s == nullptr || !s->attached) return;
    if (s->link != AgwLinkState::Connected) {
        s->node.receive(data, count);
        return;
    }
    for (uint16_t done = 0; done < count;) {
        const uint16_t n = std::min<uint16_t>(static_cast<uint16_t>(count - done), kMaxDataFrame);
        sendFrame(agwkind::kData, s->linkPort, &s->farStation, data + done, n, kPidNoLayer3);
        done = static_cast<uint16_t>(done + n);
    }
    if (connection_.state() == AgwConnection::State::Open && !connection_.flush())
        loseServer("the connection failed while sending");
}

uint16_t AgwSwitch::receiveData(uint8_t port, uint8_t* buffer, uint16_t capacity) {
    service();
    AgwSession* s = session(port);
    if (s == nullptr || !s->attached || capacity == 0) return 0;
    if (const uint16_t n = takeCaptureReport(capture_.get(), s->hostView(), buffer, capacity)) return n;
    const uint16_t n = takeDelivery(s->received, buffer, capacity);
    if (n != 0) settle(*s);
    return n;
}

molt::SwitchState AgwSwitch::getState(uint8_t port) {
    molt::SwitchState state;
    if (const AgwSession* s = session(port)) {
        state.dx = s->changed ? 1 : 0;
        state.cx = s->link != AgwLinkState::None ? 1 : 0;
    }
    return state;
}

void AgwSwitch::ackState(uint8_t port) {
    if (AgwSession* s = session(port)) s->changed = false;
}

void AgwSwitch::sessionRequest(uint8_t port, uint16_t code) {
    AgwSession* s = session(port);
    if (s != nullptr && code == 2) disconnect(*s);
}

molt::SessionInfo AgwSwitch::getSessionInfo(uint8_t port, molt::SessionCallsignOut callsign) {
    molt::SessionInfo info;
    const AgwSession* s = session(port);
    if (s == nullptr) return info;
    if (s->link != AgwLinkState::None) {
        char text[kCallsignTextSize];
        const int n = s->farStation.format(text);
        std::memcpy(callsign.data(), text, std::min(callsign.size(), static_cast<size_t>(n)));
    }
    info.ax = static_cast<uint16_t>((s->linkPort + 1) | static_cast<uint8_t>(s->link) << 8);
    info.bx = s->outstanding;
    info.cx = s->linkDigipeaters;
    info.dx = server_ == Server::Ready ? 1 : 0;
    return info;
}

uint16_t AgwSwitch::fetchMonitorFrame(uint8_t port, molt::MonitorRecordOut buffer) {
    service();
    AgwSession* s = session(port);
    if (s == nullptr || !s->monitoring) return 0;
    const uint16_t fetched = records_.fetch(s->cursor, buffer.data()) != 0 ? 1 : 0;
    settle(*s);
    return fetched;
}

// A shedding port holds the stream again once it has caught up: half its
// byte queue free, and its monitor cursor no longer a whole ring behind.
void AgwSwitch::settle(AgwSession& s) {
    if (s.shedding && s.received.size() <= AgwSession::kReceiveSize / 2 && !(s.monitoring && records_.full(s.cursor)))
        s.shedding = false;
}

// F4 has no meaning for a software TNC: there is no switch status to log.
void AgwSwitch::f4Request(uint8_t, uint16_t) {}

molt::SwitchLosses AgwSwitch::takeLosses(uint8_t port) {
    AgwSession* s = session(port);
    if (s == nullptr) return {};
    const uint64_t records = droppedRecords(port), bytes = droppedBytes(port);
    const molt::SwitchLosses losses{lossCount(records - s->recordsTold), lossCount(bytes - s->bytesTold)};
    s->recordsTold = records;
    s->bytesTold = bytes;
    return losses;
}

AgwLinkState AgwSwitch::linkState(uint8_t port) const {
    const AgwSession* s = session(port);
    return s != nullptr ? s->link : AgwLinkState::None;
}

uint64_t AgwSwitch::droppedRecords(uint8_t port) const {
    const AgwSession* s = session(port);
    // A port that does not monitor loses nothing by not reading.
    return s == nullptr ? 0 : s->unrecorded + (s->monitoring ? records_.lost(s->cursor) : s->cursor.lost);
}

uint64_t AgwSwitch::droppedBytes(uint8_t port) const {
    const AgwSession* s = session(port);
    return s == nullptr ? 0 : s->received.dropped() + s->shedBytes;
}

bool AgwSwitch::deliveryPending() {
    for (const auto& s : sessions_)
        if (s->attached && (!s->received.empty() || (s->monitoring && records_.pending(s->cursor)) ||
                            captureReportDue(capture_.get(), s->hostView())))
            return true;
    return false;
}

int AgwSwitch::descriptors(int* fds, int max) {
    // A frame waiting for room is no work until the terminal takes
    // something; the socket's readiness then would only make its loop spin.
    if (max < 1 || connection_.fd() < 0 || framePending_) return 0;
    fds[0] = connection_.fd();
    return 1;
}

int AgwSwitch::millisecondsToNextEvent() {
    if (!wanted_) return -1;
    const uint64_t now = clock_.milliseconds();
    int wait = -1;
    const auto sooner = [&wait](int w) { wait = wait < 0 ? w : std::min(wait, w); };
    switch (server_) {
        case Server::Idle: wait = waitFor(backoffMs_, elapsed(failMs_, now)); break;
        case Server::Connecting: wait = kBusyPollMs; break;
        case Server::AwaitingVersion: wait = waitFor(kVersionTimeoutMs, elapsed(versionAskedMs_, now)); break;
        case Server::Ready:
            for (const auto& s : sessions_)
                if (s->link == AgwLinkState::Connected)
                    sooner(waitFor(kOutstandingIntervalMs, elapsed(s->outstandingAskedMs, now)));
            // A port holding the stream while others wait is made to shed then.
            if (holding_ && attachedCount() > 1) sooner(waitFor(kStreamHoldMs, elapsed(heldSinceMs_, now)));
            break;
    }
    if (connection_.sendPending()) sooner(kBusyPollMs);
    return wait;
}

// ---- the server connection ----

void AgwSwitch::service() {
    const uint64_t now = clock_.milliseconds();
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
        for (const auto& s : sessions_)
            if (s->link == AgwLinkState::Connected && elapsed(s->outstandingAskedMs, now) >= kOutstandingIntervalMs) {
                s->outstandingAskedMs = now;
                sendFrame(agwkind::kOutstanding, s->linkPort, &s->farStation);
            }
    if (connection_.state() == AgwConnection::State::Open && !connection_.flush())
        loseServer("the connection failed while sending");
}

bool AgwSwitch::checkPresence(std::string& why) {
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

void AgwSwitch::beginConnect() {
    std::string error;
    if (!connection_.start(error)) {
        loseServer(error);
        return;
    }
    server_ = Server::Connecting;
    if (connection_.state() == AgwConnection::State::Open) askVersion();
}

void AgwSwitch::askVersion() {
    server_ = Server::AwaitingVersion;
    versionAskedMs_ = clock_.milliseconds();
    heardFromServer_ = false;
    sendFrame(agwkind::kVersion, 0, nullptr);
}

void AgwSwitch::becomeReady() {
    server_ = Server::Ready;
    backoffMs_ = 0;
    if (outageReported_) {
        report("connected again");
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

void AgwSwitch::startMonitoring() {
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

void AgwSwitch::readFrames() {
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
// room; false while it must wait. With other ports attached, the ports it
// waits for shed once it has waited kStreamHoldMs, and it goes on.
bool AgwSwitch::dispatchFrame() {
    const AgwHeader& header = reader_.header();
    const uint8_t* data = reader_.data();
    if (server_ == Server::Ready) {
        AgwSession* waiting[kHostPortCount];
        int count = waitingFor(header, waiting);
        if (count > 0) {
            const uint64_t now = clock_.milliseconds();
            if (!holding_) {
                holding_ = true;
                heldSinceMs_ = now;
            }
            if (attachedCount() < 2 || elapsed(heldSinceMs_, now) < kStreamHoldMs) return false;
            for (int i = 0; i < count; ++i) {
                waiting[i]->shedding = true;
                std::fprintf(stderr,
                             "kvxswitch: host port %u has not taken what it was sent for %llu ms while other "
                             "ports wait; what it has no room for is dropped and counted until it catches up\n",
                             waiting[i]->hostPort, static_cast<unsigned long long>(kStreamHoldMs));
            }
            waitingFor(header, waiting);  // the shedding ports no longer wait: what they lack room for goes
        }
        if (header.kind == agwkind::kData)
            if (AgwSession* s = farDataOwner(header)) deliverFarData(*s, header, data);
    }
    holding_ = false;
    framePending_ = false;
    handleFrame(header, data);
    return true;
}

// A far station's data goes in as far as there is room, leaving room for
// the switch's own lines; a shedding port drops the rest.
void AgwSwitch::deliverFarData(AgwSession& s, const AgwHeader& header, const uint8_t* data) {
    const size_t room = s.received.room() > kOwnTextReserve ? s.received.room() - kOwnTextReserve : 0;
    const size_t n = std::min<size_t>(room, header.dataLength - pendingDelivered_);
    pendingDelivered_ += static_cast<uint32_t>(s.received.push(data + pendingDelivered_, n));
    if (pendingDelivered_ < header.dataLength && s.shedding) {
        s.shedBytes += header.dataLength - pendingDelivered_;
        pendingDelivered_ = header.dataLength;
    }
}

// The ports (not shedding) that lack room for the frame; for a far
// station's data, what fits is taken meanwhile.
int AgwSwitch::waitingFor(const AgwHeader& header, AgwSession** out) {
    int count = 0;
    switch (header.kind) {
        case agwkind::kData:
            if (AgwSession* s = farDataOwner(header)) {
                deliverFarData(*s, header, reader_.data());
                if (pendingDelivered_ < header.dataLength) out[count++] = s;
            }
            break;
        case agwkind::kRawFrame:
        case agwkind::kOwnFrameText:
            for (const auto& s : sessions_)
                if (s->attached && s->monitoring && !s->shedding && records_.full(s->cursor)) out[count++] = s.get();
            break;
        case agwkind::kConnect:
        case agwkind::kDisconnect: {
            AgwSession* s = header.kind == agwkind::kConnect ? connectTarget(header, reader_.data())
                                                              : linkOwner(header.port, header.callFrom);
            if (s != nullptr && !s->shedding && s->received.room() < kLinkEventRoom) out[count++] = s;
            break;
        }
        default: break;
    }
    return count;
}

void AgwSwitch::loseServer(const std::string& why) {
    connection_.close();
    resetInput();
    server_ = Server::Idle;
    registered_ = rawMonitoring_ = textMonitoring_ = false;
    failMs_ = clock_.milliseconds();
    backoffMs_ = backoffMs_ == 0 ? kFirstBackoffMs : std::min(2 * backoffMs_, kMaxBackoffMs);
    lastFailure_ = why;
    for (const auto& s : sessions_) {
        if (s->link == AgwLinkState::None) continue;
        s->setLink(AgwLinkState::None);
        s->node.reset();
        writeLinkEvent(*s, LinkEvent::Disconnected, s->farStation);
    }
    if (wanted_ && !outageReported_) {
        report("lost: " + why + "; reconnecting");
        outageReported_ = true;
    }
}

void AgwSwitch::resetInput() {
    reader_.reset();
    inputAt_ = inputEnd_ = 0;
    framePending_ = false;
    pendingDelivered_ = 0;
    holding_ = false;
}

void AgwSwitch::closeForShutdown() {
    if (server_ == Server::Ready) {
        for (const auto& s : sessions_)
            if (s->link != AgwLinkState::None) sendFrame(agwkind::kDisconnect, s->linkPort, &s->farStation);
        if (registered_) sendFrame(agwkind::kUnregister, 0, nullptr);
    }
    connection_.closeAfterSending(kShutdownSendMs);
    resetInput();
    server_ = Server::Idle;
    registered_ = rawMonitoring_ = textMonitoring_ = false;
    for (const auto& s : sessions_) s->link = AgwLinkState::None;
}

// ---- frames from the server ----

void AgwSwitch::handleFrame(const AgwHeader& header, const uint8_t* data) {
    if (server_ == Server::AwaitingVersion) {
        if (header.kind == agwkind::kVersion)
            becomeReady();
        else
            loseServer("not an AGW server (it answered the version request with something else)");
        return;
    }
    const uint32_t length = header.dataLength;
    const uint8_t radioPort = static_cast<uint8_t>((header.port + 1) & molt::kPortNumberMask);
    switch (header.kind) {
        case agwkind::kRegister:
            if (length < 1 || data[0] != kRegistered)
                report("refused to register the callsign: another client of the TNC may hold it");
            break;
        case agwkind::kPorts:
            ports_.setPorts(data, length);
            portsKnown_ = true;
            // A node greets once it knows the radio ports its commands use.
            for (const auto& s : sessions_)
                if (s->attached && !s->greeted) {
                    s->greeted = true;
                    s->node.greet();
                }
            break;
        case agwkind::kRawFrame: {
            // One byte (the port, as KISS has it), then the frame.
            if (length < 1) break;
            record(radioPort, data + 1, length - 1);
            if (capture_) capture_->frame(radioPort, false, data + 1, length - 1);
            Callsign source;
            if (callOf(header.callFrom, source)) heard_.note(source, radioPort, clock_.milliseconds());
            break;
        }
        case agwkind::kOwnFrameText: {
            const size_t n = rebuildOwnFrame(data, length, frame_, sizeof frame_);
            if (n > 0) {
                record(static_cast<uint8_t>(radioPort | molt::kPortSentBit), frame_, n);
                if (capture_) capture_->frame(radioPort, true, frame_, n, kRebuiltFrameComment);
            }
            break;
        }
        case agwkind::kConnect: handleConnected(header, data); break;
        case agwkind::kDisconnect: handleDisconnected(header, data); break;
        case agwkind::kData: break;  // taken as it fits, by dispatchFrame
        case agwkind::kOutstanding:
            // The server answers for the link to the station in its call-to field.
            if (AgwSession* s = linkOwner(header.port, header.callTo); s != nullptr && length >= 4)
                s->outstanding = static_cast<uint8_t>(std::min<uint32_t>(molt::readLittle32(data), 0xFF));
            break;
        default: break;  // heard frames as text (the raw frames carry them), and the rest
    }
}

void AgwSwitch::record(uint8_t portByte, const uint8_t* frame, size_t length) {
    if (records_.push(portByte, frame, length, static_cast<uint16_t>(ticks_.ticksSinceMidnight()))) return;
    for (const auto& s : sessions_)
        if (s->attached && s->monitoring) ++s->unrecorded;
}

AgwSession* AgwSwitch::linkOwner(uint8_t agwPort, const char (&call)[kAgwCallSize]) const {
    Callsign station;
    if (!callOf(call, station)) return nullptr;
    for (const auto& s : sessions_)
        if (s->holds(agwPort, station)) return s.get();
    return nullptr;
}

// Data from the far station is taken until the server says the link is
// gone, also after ESC while the link is being ended.
AgwSession* AgwSwitch::farDataOwner(const AgwHeader& header) const {
    AgwSession* s = linkOwner(header.port, header.callFrom);
    return s != nullptr && (s->link == AgwLinkState::Connected || s->link == AgwLinkState::Disconnecting) ? s
                                                                                                          : nullptr;
}

// The port a C frame is for: the one whose link it names, or, for a
// station calling in, the lowest attached port with no link. The server
// answers a connect of ours "CONNECTED With", a caller "CONNECTED To": an
// answer nobody waits for (its port was left meanwhile) is no caller.
AgwSession* AgwSwitch::connectTarget(const AgwHeader& header, const uint8_t* data) const {
    if (AgwSession* s = linkOwner(header.port, header.callFrom)) return s;
    if (mentions(data, header.dataLength, "CONNECTED With")) return nullptr;
    for (const auto& s : sessions_)
        if (s->attached && s->link == AgwLinkState::None) return s.get();
    return nullptr;
}

void AgwSwitch::handleConnected(const AgwHeader& header, const uint8_t* data) {
    Callsign from;
    if (!callOf(header.callFrom, from)) return;
    AgwSession* s = connectTarget(header, data);
    if (s == nullptr) {
        // Every port has a link, none is attached, or the link was ours and
        // its port has gone: the far station is sent away.
        sendFrame(agwkind::kDisconnect, header.port, &from);
        return;
    }
    if (s->link == AgwLinkState::Connected || s->link == AgwLinkState::Disconnecting) return;  // told already
    if (s->link == AgwLinkState::None) {
        // A station calling in: it has this host port now.
        s->farStation = from;
        s->linkPort = header.port;
        s->linkDigipeaters = 0;
    }
    s->node.reset();
    s->outstanding = 0;
    s->outstandingAskedMs = clock_.milliseconds();
    s->setLink(AgwLinkState::Connected);
    writeLinkEvent(*s, LinkEvent::Connected, s->farStation);
}

// The server's words say how the link ended; the terminal is told in the
// switch's: retries run out ("RETRYOUT") is a failure, unless the link was
// being ended anyway; an attempt that ends otherwise was refused.
void AgwSwitch::handleDisconnected(const AgwHeader& header, const uint8_t* data) {
    AgwSession* s = linkOwner(header.port, header.callFrom);
    if (s == nullptr) return;
    LinkEvent event = LinkEvent::Disconnected;
    if (s->link != AgwLinkState::Disconnecting && mentions(data, header.dataLength, "RETRYOUT"))
        event = LinkEvent::Failure;
    else if (s->link == AgwLinkState::Connecting)
        event = LinkEvent::Busy;
    s->setLink(AgwLinkState::None);
    s->node.reset();
    writeLinkEvent(*s, event, s->farStation);
}

bool AgwSwitch::sendFrame(char kind, uint8_t port, const Callsign* to, const uint8_t* data, uint32_t length,
                          uint8_t pid) {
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

void AgwSwitch::report(const std::string& what) {
    // While the terminal runs, its screen is the terminal standard error
    // writes to: the news goes into the session windows instead, and to
    // standard error only when that is not the screen.
    if (wanted_) {
        const std::string line = "*** AGW server " + what + "\r";
        for (const auto& s : sessions_)
            if (s->attached) s->nodeText(line);
        if (::isatty(STDERR_FILENO)) return;
    }
    std::fprintf(stderr, "kvxswitch: AGW server %s:%u: %s\n", settings_.host.c_str(), settings_.port, what.c_str());
}

// ---- the radio side of the node commands ----

int AgwSwitch::listPorts(PortListing* out, int max) { return ports_.listPorts(out, max); }

int AgwSwitch::listHeard(uint8_t port, HeardStation* out, int max) {
    return heard_.list(port, clock_.milliseconds(), out, max);
}

ConnectOutcome AgwSwitch::connect(AgwSession& s, const ConnectRequest& request) {
    if (s.link != AgwLinkState::None) return ConnectOutcome::LinkInUse;
    if (server_ != Server::Ready) return ConnectOutcome::Failed;
    if (!ports_.hasPort(request.port)) return ConnectOutcome::NoSuchPort;
    const uint8_t port = static_cast<uint8_t>(request.port - 1);
    // The server would take a second link to the same station from the same
    // call for the first one.
    for (const auto& other : sessions_)
        if (other->holds(port, request.station)) return ConnectOutcome::StationInUse;
    bool sent;
    if (request.digipeaterCount == 0) {
        sent = sendFrame(agwkind::kConnect, port, &request.station);
    } else {
        // One byte with the count, then ten bytes per call.
        uint8_t via[1 + kMaxConnectDigipeaters * kAgwCallSize] = {};
        via[0] = static_cast<uint8_t>(request.digipeaterCount);
        for (int i = 0; i < request.digipeaterCount; ++i) {
            char text[kCallsignTextSize];
            const int n = request.digipeaters[i].format(text);
            std::memcpy(via + 1 + static_cast<size_t>(i) * kAgwCallSize, text, static_cast<size_t>(n));
        }
        sent = sendFrame(agwkind::kConnectVia, port, &request.station, via,
                         static_cast<uint32_t>(1 + static_cast<size_t>(request.digipeaterCount) * kAgwCallSize));
    }
    if (!sent) return ConnectOutcome::Failed;
    s.farStation = request.station;
    s.linkPort = port;
    s.linkDigipeaters = static_cast<uint8_t>(request.digipeaterCount);
    s.outstanding = 0;
    s.setLink(AgwLinkState::Connecting);
    return ConnectOutcome::Started;
}

bool AgwSwitch::disconnect(AgwSession& s) {
    if (s.link == AgwLinkState::None) return false;
    if (s.link != AgwLinkState::Disconnecting) {
        sendFrame(agwkind::kDisconnect, s.linkPort, &s.farStation);
        s.setLink(AgwLinkState::Disconnecting);
    }
    return true;
}

bool AgwSwitch::sendUnproto(uint8_t port, const Callsign& destination, std::string_view text) {
    if (server_ != Server::Ready || !ports_.hasPort(port)) return false;
    return sendFrame(agwkind::kUnproto, static_cast<uint8_t>(port - 1), &destination,
                     reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
                     kPidNoLayer3);
}

// ---- a host port's session ----

void AgwSession::detach() {
    attached = greeted = monitoring = shedding = false;
    link = AgwLinkState::None;
    changed = false;
    node.reset();
    received.clear();
}

int AgwSession::listPorts(PortListing* out, int max) { return owner_.listPorts(out, max); }
int AgwSession::listHeard(uint8_t port, HeardStation* out, int max) { return owner_.listHeard(port, out, max); }
ConnectOutcome AgwSession::connect(const ConnectRequest& request) { return owner_.connect(*this, request); }
bool AgwSession::disconnect() { return owner_.disconnect(*this); }
bool AgwSession::sendUnproto(uint8_t port, const Callsign& destination, std::string_view text) {
    return owner_.sendUnproto(port, destination, text);
}

}  // namespace kvx
