// The AGW backend: the terminal's requests, the server connection's life
// (presence, start-up, loss and reconnection, shutdown) and what each frame
// from the server does.
#include "kvxswitch/agw/agw_switch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "kvxswitch/agw/agw_own_frame.h"
#include "kvxswitch/node/link_messages.h"
#include "switch/switch_host.h"

namespace kvx {

namespace {

constexpr uint32_t ticksFor(uint32_t ms) { return (ms * 182 + 9999) / 10000; }
constexpr int millisecondsFor(uint32_t ticks) { return static_cast<int>(ticks * 10000 / 182); }

constexpr uint32_t kFirstBackoffTicks = ticksFor(1000);
constexpr uint32_t kMaxBackoffTicks = ticksFor(8000);
constexpr uint32_t kVersionTimeoutTicks = ticksFor(3000);
constexpr uint32_t kOutstandingIntervalTicks = ticksFor(1000);
constexpr int kBusyPollMs = 20;          // while a connect or a send is in progress
constexpr int kShutdownSendMs = 500;
constexpr int kChunksPerService = 16;    // bounds the work of one request
constexpr uint16_t kMaxDataFrame = 256;  // the engine's usual PACLEN
constexpr uint8_t kPidNoLayer3 = 0xF0;
constexpr size_t kLoginFieldSize = 255;
constexpr uint8_t kRegistered = 1;

uint32_t elapsed(uint32_t from, uint32_t now) { return (now + molt::kTicksPerDay - from) % molt::kTicksPerDay; }

uint32_t little32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool callOf(const char (&field)[kAgwCallSize], Callsign& out) { return parseCallsign(agwCall(field), out); }

}  // namespace

AgwSwitch::AgwSwitch(const AgwSettings& settings, molt::TickCounter& ticks)
    : settings_(settings), ticks_(ticks), node_(*this, *this, settings.callsign) {
    connection_.setServer(settings_.host, settings_.port);
    // The TNC's ports are known only once it answers; each gets its
    // interface in the capture when its first frame comes.
    if (!settings_.capture.path.empty()) capture_ = std::make_unique<CaptureFile>(settings_.capture, 0);
}

AgwSwitch::~AgwSwitch() { closeForShutdown(); }

// ---- the terminal's requests ----

bool AgwSwitch::readSignature(uint8_t vector, uint8_t out[molt::kSignatureLength]) {
    if (vector != settings_.interrupt) return false;
    if (server_ != Server::Ready) {
        std::string why;
        if (!checkPresence(why)) {
            report(why);
            return false;
        }
    }
    std::memcpy(out, molt::kSwitchSignature, molt::kSignatureLength);
    return true;
}

uint8_t AgwSwitch::setPortFlags(uint8_t, uint16_t dx, uint16_t cx) {
    if (dx == 0 && cx == 0) {
        wanted_ = false;
        closeForShutdown();
        return 0;
    }
    if (!wanted_) {
        wanted_ = true;
        backoffTicks_ = 0;  // connect at once if the presence check's connection is gone
    }
    if (server_ == Server::Ready) startMonitoring();
    service();
    return 0;
}

void AgwSwitch::sendData(uint8_t, const uint8_t* data, uint16_t count) {
    if (link_ != AgwLinkState::Connected) {
        node_.receive(data, count);
        return;
    }
    for (uint16_t done = 0; done < count;) {
        const uint16_t n = std::min<uint16_t>(static_cast<uint16_t>(count - done), kMaxDataFrame);
        sendFrame(agwkind::kData, linkPort_, &farStation_, data + done, n, kPidNoLayer3);
        done = static_cast<uint16_t>(done + n);
    }
    if (connection_.state() == AgwConnection::State::Open && !connection_.flush())
        loseServer("the connection failed while sending");
}

uint16_t AgwSwitch::receiveData(uint8_t, uint8_t* buffer, uint16_t capacity) {
    service();
    if (capture_ && link_ == AgwLinkState::None)
        if (const uint16_t n = capture_->takeReport(buffer, capacity)) return n;
    if (received_.empty() || capacity == 0) return 0;
    // A delivery that begins AA AA would pass for a raw record: a leading
    // AA always goes alone.
    if (received_.front() == 0xAA) return static_cast<uint16_t>(received_.pop(buffer, 1));
    return static_cast<uint16_t>(received_.pop(buffer, capacity));
}

molt::SwitchState AgwSwitch::getState(uint8_t) {
    molt::SwitchState state;
    state.dx = stateChanged_ ? 1 : 0;
    state.cx = link_ != AgwLinkState::None ? 1 : 0;
    return state;
}

void AgwSwitch::ackState(uint8_t) { stateChanged_ = false; }

void AgwSwitch::sessionRequest(uint8_t, uint16_t code) {
    if (code == 2) disconnect();
}

molt::SessionInfo AgwSwitch::getSessionInfo(uint8_t, uint8_t callsign[10]) {
    if (link_ != AgwLinkState::None) {
        char text[kCallsignTextSize];
        const int n = farStation_.format(text);
        std::memcpy(callsign, text, static_cast<size_t>(n));
    }
    molt::SessionInfo info;
    info.ax = static_cast<uint16_t>((linkPort_ + 1) | static_cast<uint8_t>(link_) << 8);
    info.bx = outstanding_;
    info.cx = linkDigipeaters_;
    info.dx = server_ == Server::Ready ? 1 : 0;
    return info;
}

uint16_t AgwSwitch::fetchMonitorFrame(uint8_t, uint8_t* buffer) {
    service();
    return records_.pop(buffer) ? 1 : 0;
}

// F4 has no meaning for a software TNC: there is no switch status to log.
void AgwSwitch::f4Request(uint8_t, uint16_t) {}

bool AgwSwitch::deliveryPending() { return !received_.empty() || !records_.empty(); }

int AgwSwitch::descriptors(int* fds, int max) {
    if (max < 1 || connection_.fd() < 0) return 0;
    fds[0] = connection_.fd();
    return 1;
}

int AgwSwitch::millisecondsToNextEvent() {
    if (!wanted_) return -1;
    const uint32_t now = ticks_.ticksSinceMidnight();
    int wait = -1;
    switch (server_) {
        case Server::Idle:
            wait = millisecondsFor(backoffTicks_ - std::min(backoffTicks_, elapsed(failTick_, now)));
            break;
        case Server::Connecting: wait = kBusyPollMs; break;
        case Server::AwaitingVersion:
            wait = millisecondsFor(kVersionTimeoutTicks - std::min(kVersionTimeoutTicks, elapsed(versionAskedTick_, now)));
            break;
        case Server::Ready:
            if (link_ == AgwLinkState::Connected)
                wait = millisecondsFor(kOutstandingIntervalTicks -
                                       std::min(kOutstandingIntervalTicks, elapsed(outstandingAskedTick_, now)));
            break;
    }
    if (connection_.sendPending()) wait = wait < 0 ? kBusyPollMs : std::min(wait, kBusyPollMs);
    return wait;
}

// ---- the server connection ----

void AgwSwitch::service() {
    const uint32_t now = ticks_.ticksSinceMidnight();
    if (server_ == Server::Idle && wanted_ && elapsed(failTick_, now) >= backoffTicks_) beginConnect();
    if (server_ == Server::Connecting) {
        std::string error;
        if (!connection_.finishConnect(0, error))
            loseServer(error);
        else if (connection_.state() == AgwConnection::State::Open)
            askVersion();
    }
    if (server_ == Server::AwaitingVersion || server_ == Server::Ready) readFrames();
    if (server_ == Server::AwaitingVersion && elapsed(versionAskedTick_, now) > kVersionTimeoutTicks)
        loseServer("no answer to the version request");
    if (server_ == Server::Ready && link_ == AgwLinkState::Connected &&
        elapsed(outstandingAskedTick_, now) >= kOutstandingIntervalTicks) {
        outstandingAskedTick_ = now;
        sendFrame(agwkind::kOutstanding, linkPort_, &farStation_);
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
    bool gotBytes = false;
    while (server_ == Server::AwaitingVersion) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (!connection_.waitReadable(static_cast<int>(left.count()))) continue;
        const ssize_t n = connection_.receive(chunk_, sizeof chunk_);
        if (n < 0) {
            loseServer("the server closed the connection without answering");
            break;
        }
        gotBytes = gotBytes || n > 0;
        consume(chunk_, static_cast<size_t>(n));
    }
    if (server_ == Server::Ready) return true;
    if (server_ == Server::AwaitingVersion)
        loseServer(gotBytes ? "not an AGW server (no valid answer to the version request)"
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
    versionAskedTick_ = ticks_.ticksSinceMidnight();
    sendFrame(agwkind::kVersion, 0, nullptr);
}

void AgwSwitch::becomeReady() {
    server_ = Server::Ready;
    backoffTicks_ = 0;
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
    for (int i = 0; i < kChunksPerService; ++i) {
        if (server_ != Server::AwaitingVersion && server_ != Server::Ready) return;
        const ssize_t n = connection_.receive(chunk_, sizeof chunk_);
        if (n < 0) {
            loseServer("the server closed the connection");
            return;
        }
        if (n == 0) return;
        consume(chunk_, static_cast<size_t>(n));
    }
}

void AgwSwitch::consume(const uint8_t* data, size_t count) {
    while (count > 0 && (server_ == Server::AwaitingVersion || server_ == Server::Ready)) {
        switch (reader_.feed(data, count)) {
            case AgwFrameReader::Result::NeedMore: return;
            case AgwFrameReader::Result::TooLong:
                loseServer((server_ == Server::AwaitingVersion ? "not an AGW server: a frame announces "
                                                               : "protocol error: a frame announces ") +
                           std::to_string(reader_.header().dataLength) + " bytes of data");
                return;
            case AgwFrameReader::Result::Frame: handleFrame(reader_.header(), reader_.data()); break;
        }
    }
}

void AgwSwitch::loseServer(const std::string& why) {
    connection_.close();
    reader_.reset();
    server_ = Server::Idle;
    registered_ = rawMonitoring_ = textMonitoring_ = false;
    failTick_ = ticks_.ticksSinceMidnight();
    backoffTicks_ = backoffTicks_ == 0 ? kFirstBackoffTicks : std::min(2 * backoffTicks_, kMaxBackoffTicks);
    lastFailure_ = why;
    if (link_ != AgwLinkState::None) {
        setLink(AgwLinkState::None);
        node_.reset();
        writeLinkEvent(*this, LinkEvent::Disconnected, farStation_);
    }
    if (wanted_ && !outageReported_) {
        report("lost: " + why + "; reconnecting");
        outageReported_ = true;
    }
}

void AgwSwitch::closeForShutdown() {
    if (server_ == Server::Ready) {
        if (link_ != AgwLinkState::None) sendFrame(agwkind::kDisconnect, linkPort_, &farStation_);
        if (registered_) sendFrame(agwkind::kUnregister, 0, nullptr);
    }
    connection_.closeAfterSending(kShutdownSendMs);
    reader_.reset();
    server_ = Server::Idle;
    registered_ = rawMonitoring_ = textMonitoring_ = false;
    link_ = AgwLinkState::None;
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
            stations_.setPorts(data, length);
            // The node greets once it knows the radio ports its commands use.
            if (wanted_ && !greeted_) {
                greeted_ = true;
                node_.greet();
            }
            break;
        case agwkind::kRawFrame: {
            // One byte (the port, as KISS has it), then the frame.
            if (length < 1) break;
            const uint32_t now = ticks_.ticksSinceMidnight();
            records_.push(radioPort, data + 1, length - 1, static_cast<uint16_t>(now));
            if (capture_) capture_->frame(radioPort, false, data + 1, length - 1);
            Callsign source;
            if (callOf(header.callFrom, source)) stations_.heard(source, radioPort, now);
            break;
        }
        case agwkind::kOwnFrameText: {
            const size_t n = rebuildOwnFrame(data, length, frame_, sizeof frame_);
            if (n > 0) {
                records_.push(radioPort | molt::kPortSentBit, frame_, n,
                              static_cast<uint16_t>(ticks_.ticksSinceMidnight()));
                if (capture_) capture_->frame(radioPort, true, frame_, n);
            }
            break;
        }
        case agwkind::kConnect: handleConnected(header, data); break;
        case agwkind::kDisconnect: handleDisconnected(header, data); break;
        case agwkind::kData:
            if (link_ == AgwLinkState::Connected && isFarStation(header)) received_.push(data, length);
            break;
        case agwkind::kOutstanding: {
            Callsign to;
            if (length >= 4 && link_ != AgwLinkState::None && callOf(header.callTo, to) && to == farStation_)
                outstanding_ = static_cast<uint8_t>(std::min<uint32_t>(little32(data), 0xFF));
            break;
        }
        default: break;  // heard frames as text (the raw frames carry them), and the rest
    }
}

void AgwSwitch::handleConnected(const AgwHeader& header, const uint8_t* data) {
    Callsign from;
    if (!callOf(header.callFrom, from)) return;
    const bool ours = link_ == AgwLinkState::Connecting && from == farStation_ && header.port == linkPort_;
    if (link_ == AgwLinkState::None) {
        // A station calling in: it has the host port now.
        farStation_ = from;
        linkPort_ = header.port;
        linkDigipeaters_ = 0;
    } else if (!ours) {
        // One link at a time: another station calling in is sent away.
        if (!(from == farStation_)) sendFrame(agwkind::kDisconnect, header.port, &from);
        return;
    }
    node_.reset();
    outstanding_ = 0;
    outstandingAskedTick_ = ticks_.ticksSinceMidnight();
    setLink(AgwLinkState::Connected);
    deliverText(data, header.dataLength);
}

void AgwSwitch::handleDisconnected(const AgwHeader& header, const uint8_t* data) {
    if (link_ == AgwLinkState::None || !isFarStation(header)) return;
    deliverText(data, header.dataLength);
    setLink(AgwLinkState::None);
    node_.reset();
}

bool AgwSwitch::isFarStation(const AgwHeader& header) const {
    Callsign from;
    return header.port == linkPort_ && callOf(header.callFrom, from) && from == farStation_;
}

void AgwSwitch::deliverText(const uint8_t* data, uint32_t length) {
    while (length > 0 && data[length - 1] == '\0') --length;
    received_.push(data, length);
}

void AgwSwitch::setLink(AgwLinkState state) {
    if (link_ == state) return;
    link_ = state;
    stateChanged_ = true;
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
    // writes to: the news goes into the session window instead, and to
    // standard error only when that is not the screen.
    if (wanted_) {
        const std::string line = "*** AGW server " + what + "\r";
        nodeText(line);
        if (::isatty(STDERR_FILENO)) return;
    }
    std::fprintf(stderr, "kvxswitch: AGW server %s:%u: %s\n", settings_.host.c_str(), settings_.port, what.c_str());
}

// ---- the radio side of the node commands ----

int AgwSwitch::listPorts(RadioPort* out, int max) { return stations_.listPorts(out, max); }

int AgwSwitch::listHeard(uint8_t port, HeardStation* out, int max) {
    return stations_.listHeard(port, out, max, ticks_.ticksSinceMidnight());
}

ConnectOutcome AgwSwitch::connect(const ConnectRequest& request) {
    if (link_ != AgwLinkState::None) return ConnectOutcome::LinkInUse;
    if (server_ != Server::Ready) return ConnectOutcome::Failed;
    if (!stations_.hasPort(request.port)) return ConnectOutcome::NoSuchPort;
    const uint8_t port = static_cast<uint8_t>(request.port - 1);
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
            std::memcpy(via + 1 + i * kAgwCallSize, text, static_cast<size_t>(n));
        }
        sent = sendFrame(agwkind::kConnectVia, port, &request.station, via,
                         1 + static_cast<uint32_t>(request.digipeaterCount) * kAgwCallSize);
    }
    if (!sent) return ConnectOutcome::Failed;
    farStation_ = request.station;
    linkPort_ = port;
    linkDigipeaters_ = static_cast<uint8_t>(request.digipeaterCount);
    outstanding_ = 0;
    setLink(AgwLinkState::Connecting);
    return ConnectOutcome::Started;
}

bool AgwSwitch::disconnect() {
    if (link_ == AgwLinkState::None) return false;
    if (link_ != AgwLinkState::Disconnecting) {
        sendFrame(agwkind::kDisconnect, linkPort_, &farStation_);
        setLink(AgwLinkState::Disconnecting);
    }
    return true;
}

bool AgwSwitch::sendUnproto(uint8_t port, const Callsign& destination, std::string_view text) {
    if (server_ != Server::Ready || !stations_.hasPort(port)) return false;
    return sendFrame(agwkind::kUnproto, static_cast<uint8_t>(port - 1), &destination,
                     reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
                     kPidNoLayer3);
}

void AgwSwitch::nodeText(std::string_view text) {
    received_.push(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace kvx
