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
    : settings_(settings), ticks_(env.ticks), clock_(env.clock), node_(*this, *this, settings.callsign) {
    connection_.setServer(settings_.host, settings_.port);
    // The TNC's ports are known only once it answers; each gets its
    // interface in the capture when its first frame comes.
    if (!settings_.capture.path.empty()) capture_ = std::make_unique<CaptureFile>(settings_.capture, 0);
}

AgwSwitch::~AgwSwitch() { closeForShutdown(); }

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

uint8_t AgwSwitch::setPortFlags(uint8_t, uint16_t dx, uint16_t cx) {
    if (dx == 0 && cx == 0) {
        wanted_ = false;
        closeForShutdown();
        return 0;
    }
    if (!wanted_) {
        wanted_ = true;
        backoffMs_ = 0;  // connect at once if the presence check's connection is gone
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

molt::SessionInfo AgwSwitch::getSessionInfo(uint8_t, molt::SessionCallsignOut callsign) {
    if (link_ != AgwLinkState::None) {
        char text[kCallsignTextSize];
        const int n = farStation_.format(text);
        std::memcpy(callsign.data(), text, std::min(callsign.size(), static_cast<size_t>(n)));
    }
    molt::SessionInfo info;
    info.ax = static_cast<uint16_t>((linkPort_ + 1) | static_cast<uint8_t>(link_) << 8);
    info.bx = outstanding_;
    info.cx = linkDigipeaters_;
    info.dx = server_ == Server::Ready ? 1 : 0;
    return info;
}

uint16_t AgwSwitch::fetchMonitorFrame(uint8_t, molt::MonitorRecordOut buffer) {
    service();
    return records_.fetch(recordCursor_, buffer.data()) != 0 ? 1 : 0;
}

// F4 has no meaning for a software TNC: there is no switch status to log.
void AgwSwitch::f4Request(uint8_t, uint16_t) {}

molt::SwitchLosses AgwSwitch::takeLosses(uint8_t) {
    const uint64_t records = droppedRecords(), bytes = received_.dropped();
    const molt::SwitchLosses losses{lossCount(records - recordsTold_), lossCount(bytes - bytesTold_)};
    recordsTold_ = records;
    bytesTold_ = bytes;
    return losses;
}

bool AgwSwitch::deliveryPending() { return !received_.empty() || records_.pending(recordCursor_); }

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
    switch (server_) {
        case Server::Idle: wait = waitFor(backoffMs_, elapsed(failMs_, now)); break;
        case Server::Connecting: wait = kBusyPollMs; break;
        case Server::AwaitingVersion: wait = waitFor(kVersionTimeoutMs, elapsed(versionAskedMs_, now)); break;
        case Server::Ready:
            if (link_ == AgwLinkState::Connected)
                wait = waitFor(kOutstandingIntervalMs, elapsed(outstandingAskedMs_, now));
            break;
    }
    if (connection_.sendPending()) wait = wait < 0 ? kBusyPollMs : std::min(wait, kBusyPollMs);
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
    if (server_ == Server::Ready && link_ == AgwLinkState::Connected &&
        elapsed(outstandingAskedMs_, now) >= kOutstandingIntervalMs) {
        outstandingAskedMs_ = now;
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

// Hands the frame the reader holds on, when the queue it goes to has room;
// false while it must wait.
bool AgwSwitch::dispatchFrame() {
    const AgwHeader& header = reader_.header();
    const uint8_t* data = reader_.data();
    if (server_ == Server::Ready) {
        switch (header.kind) {
            case agwkind::kData:
                if (takesFarData(header)) {
                    const size_t n = std::min<size_t>(roomForFarData(), header.dataLength - pendingDelivered_);
                    pendingDelivered_ += static_cast<uint32_t>(received_.push(data + pendingDelivered_, n));
                    if (pendingDelivered_ < header.dataLength) return false;
                }
                framePending_ = false;
                return true;
            case agwkind::kRawFrame:
            case agwkind::kOwnFrameText:
                if (records_.full(recordCursor_)) return false;
                break;
            case agwkind::kConnect:
            case agwkind::kDisconnect:
                if (received_.room() < kLinkEventRoom) return false;
                break;
            default: break;
        }
    }
    framePending_ = false;
    handleFrame(header, data);
    return true;
}

size_t AgwSwitch::roomForFarData() const {
    return received_.room() > kOwnTextReserve ? received_.room() - kOwnTextReserve : 0;
}

void AgwSwitch::loseServer(const std::string& why) {
    connection_.close();
    resetInput();
    server_ = Server::Idle;
    registered_ = rawMonitoring_ = textMonitoring_ = false;
    failMs_ = clock_.milliseconds();
    backoffMs_ = backoffMs_ == 0 ? kFirstBackoffMs : std::min(2 * backoffMs_, kMaxBackoffMs);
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

void AgwSwitch::resetInput() {
    reader_.reset();
    inputAt_ = inputEnd_ = 0;
    framePending_ = false;
    pendingDelivered_ = 0;
}

void AgwSwitch::closeForShutdown() {
    if (server_ == Server::Ready) {
        if (link_ != AgwLinkState::None) sendFrame(agwkind::kDisconnect, linkPort_, &farStation_);
        if (registered_) sendFrame(agwkind::kUnregister, 0, nullptr);
    }
    connection_.closeAfterSending(kShutdownSendMs);
    resetInput();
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
            ports_.setPorts(data, length);
            // The node greets once it knows the radio ports its commands use.
            if (wanted_ && !greeted_) {
                greeted_ = true;
                node_.greet();
            }
            break;
        case agwkind::kRawFrame: {
            // One byte (the port, as KISS has it), then the frame.
            if (length < 1) break;
            if (!records_.push(radioPort, data + 1, length - 1, static_cast<uint16_t>(ticks_.ticksSinceMidnight())))
                ++unrecorded_;
            if (capture_) capture_->frame(radioPort, false, data + 1, length - 1);
            Callsign source;
            if (callOf(header.callFrom, source)) heard_.note(source, radioPort, clock_.milliseconds());
            break;
        }
        case agwkind::kOwnFrameText: {
            const size_t n = rebuildOwnFrame(data, length, frame_, sizeof frame_);
            if (n > 0) {
                if (!records_.push(radioPort | molt::kPortSentBit, frame_, n,
                                   static_cast<uint16_t>(ticks_.ticksSinceMidnight())))
                    ++unrecorded_;
                if (capture_) capture_->frame(radioPort, true, frame_, n, kRebuiltFrameComment);
            }
            break;
        }
        case agwkind::kConnect: handleConnected(header); break;
        case agwkind::kDisconnect: handleDisconnected(header, data); break;
        case agwkind::kData: break;  // taken as it fits, by dispatchFrame
        case agwkind::kOutstanding: {
            Callsign to;
            if (length >= 4 && link_ != AgwLinkState::None && callOf(header.callTo, to) && to == farStation_)
                outstanding_ = static_cast<uint8_t>(std::min<uint32_t>(molt::readLittle32(data), 0xFF));
            break;
        }
        default: break;  // heard frames as text (the raw frames carry them), and the rest
    }
}

void AgwSwitch::handleConnected(const AgwHeader& header) {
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
    outstandingAskedMs_ = clock_.milliseconds();
    setLink(AgwLinkState::Connected);
    writeLinkEvent(*this, LinkEvent::Connected, farStation_);
}

// The server's words say how the link ended; the terminal is told in the
// switch's: retries run out ("RETRYOUT") is a failure, unless the link was
// being ended anyway; an attempt that ends otherwise was refused.
void AgwSwitch::handleDisconnected(const AgwHeader& header, const uint8_t* data) {
    if (link_ == AgwLinkState::None || !isFarStation(header)) return;
    LinkEvent event = LinkEvent::Disconnected;
    if (link_ != AgwLinkState::Disconnecting && mentions(data, header.dataLength, "RETRYOUT"))
        event = LinkEvent::Failure;
    else if (link_ == AgwLinkState::Connecting)
        event = LinkEvent::Busy;
    setLink(AgwLinkState::None);
    node_.reset();
    writeLinkEvent(*this, event, farStation_);
}

// Data from the far station is taken until the server says the link is
// gone, also after ESC while the link is being ended.
bool AgwSwitch::takesFarData(const AgwHeader& header) const {
    return (link_ == AgwLinkState::Connected || link_ == AgwLinkState::Disconnecting) && isFarStation(header);
}

bool AgwSwitch::isFarStation(const AgwHeader& header) const {
    Callsign from;
    return header.port == linkPort_ && callOf(header.callFrom, from) && from == farStation_;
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

int AgwSwitch::listPorts(RadioPort* out, int max) { return ports_.listPorts(out, max); }

int AgwSwitch::listHeard(uint8_t port, HeardStation* out, int max) {
    return heard_.list(port, clock_.milliseconds(), out, max);
}

ConnectOutcome AgwSwitch::connect(const ConnectRequest& request) {
    if (link_ != AgwLinkState::None) return ConnectOutcome::LinkInUse;
    if (server_ != Server::Ready) return ConnectOutcome::Failed;
    if (!ports_.hasPort(request.port)) return ConnectOutcome::NoSuchPort;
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
            std::memcpy(via + 1 + static_cast<size_t>(i) * kAgwCallSize, text, static_cast<size_t>(n));
        }
        sent = sendFrame(agwkind::kConnectVia, port, &request.station, via,
                         static_cast<uint32_t>(1 + static_cast<size_t>(request.digipeaterCount) * kAgwCallSize));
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
    if (server_ != Server::Ready || !ports_.hasPort(port)) return false;
    return sendFrame(agwkind::kUnproto, static_cast<uint8_t>(port - 1), &destination,
                     reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
                     kPidNoLayer3);
}

void AgwSwitch::nodeText(std::string_view text) {
    received_.push(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace kvx
