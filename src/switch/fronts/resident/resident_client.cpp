// The terminal's side of the switch's socket.
#include "switch/fronts/resident/resident_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "switch/fronts/resident/hello.h"
#include "switch/fronts/resident/switch_peer.h"

namespace kvx {

ResidentClient::ResidentClient(const ResidentSettings& settings, molt::MonotonicClock& clock, const char* programId)
    : settings_(settings), clock_(clock), programId_(programId) {
    std::memset(callsign_, ' ', sizeof callsign_);
}

ResidentClient::Attempt ResidentClient::connectAndGreet(const std::string& path, int waitMs,
                                                        char (&why)[kWhyLength]) {
    const int fd = connectTo(path);
    if (fd < 0) {
        std::snprintf(why, sizeof why, "%s", std::strerror(errno));
        return Attempt::Failed;
    }
    // The kernel's word for who listens there, before a byte is sent: the
    // hello names the host port, and whatever answers sees every line typed.
    if (!switchPeerTrusted(fd, settings_, why, sizeof why)) {
        ::close(fd);
        return Attempt::Untrusted;
    }
    stream_.open(fd);
    const char* failure = "";
    switch (sayHello(stream_, port_, programId_.c_str(), clock_, waitMs, in_, failure, session_,
                     static_cast<uint32_t>(received_), static_cast<uint32_t>(told_))) {
        case HelloResult::Welcome:
            if (in_.interrupt != vector_) {
                std::snprintf(why, sizeof why, "the switch there runs at interrupt %02X, KVXCFG.BIN names %02X",
                              in_.interrupt, vector_);
                stream_.close();
                return Attempt::Failed;
            }
            // Another session (a switch started again, or another program
            // on the port meanwhile) has none of what is held here: it is
            // shown, and never told taken to a switch that did not send it.
            if (in_.session != session_) told_ = received_;
            session_ = in_.session;
            path_ = path;
            return Attempt::Welcome;
        case HelloResult::Refused:
            std::snprintf(why, sizeof why, "%.*s", static_cast<int>(in_.length), reinterpret_cast<const char*>(in_.bytes));
            stream_.close();
            return Attempt::Refused;
        case HelloResult::Failed: break;
    }
    std::snprintf(why, sizeof why, "%s", failure);
    stream_.close();
    return Attempt::Failed;
}

bool ResidentClient::readSignature(uint8_t vector, molt::SignatureOut out) {
    vector_ = vector;
    candidates_ = socketCandidates(settings_, vector);
    std::string tried;
    for (const std::string& path : candidates_) {
        char why[kWhyLength] = {};
        switch (connectAndGreet(path, kHelloWaitMs, why)) {
            case Attempt::Welcome:
                std::copy(in_.signature, in_.signature + molt::kSignatureLength, out.begin());
                wanted_ = true;
                return true;
            case Attempt::Refused:
                std::fprintf(stderr, "moltterm: the switch at %s refused: %s\n", path.c_str(), why);
                refused_ = true;
                return false;
            case Attempt::Untrusted:
                std::fprintf(stderr, "moltterm: at %s: %s\n", path.c_str(), why);
                refused_ = true;
                return false;
            case Attempt::Failed: break;
        }
        tried += (tried.empty() ? "" : ", nor at ") + path + " (" + why + ")";
    }
    std::fprintf(stderr,
                 "moltterm: no resident switch answers at %s.\n"
                 "  Start it with `kvxswitch` in the folder with the settings (kvxswitch.toml and KVXCFG.BIN),\n"
                 "  or name its socket in [resident] socket.\n",
                 tried.c_str());
    return false;
}

void ResidentClient::say(const char* text) {
    // The terminal shows it as received text, in the session window.
    notices_.push(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

void ResidentClient::sendOrLose(const wire::Message& m) {
    if (!stream_.isOpen()) return;
    if (!stream_.send(m)) {
        if (!stream_.flush()) return lose("the connection broke");
        if (!stream_.send(m)) return lose("it takes no more requests");
    }
    if (!stream_.flush()) lose("the connection broke");
}

void ResidentClient::lose(const char* why) {
    stream_.close();
    if (!lostSaid_) {
        char text[160];
        std::snprintf(text, sizeof text, "\r*** Switch lost: %s; trying again\r", why);
        say(text);
        lostSaid_ = true;
    }
    if (linkCx_ != 0) {
        // The terminal reports the link ended, as for any disconnect.
        linkCx_ = 0;
        changed_ = true;
        info_ = {};
        std::memset(callsign_, ' ', sizeof callsign_);
    }
    retryMs_ = kFirstRetryMs;
    retryAt_ = clock_.milliseconds() + retryMs_;
}

void ResidentClient::reattach() {
    retryAt_ = clock_.milliseconds() + retryMs_;
    retryMs_ = std::min(retryMs_ * 2, kLongestRetryMs);
    for (const std::string& path : candidates_) {
        char why[kWhyLength] = {};
        const Attempt attempt = connectAndGreet(path, kReattachWaitMs, why);
        if ((attempt == Attempt::Refused || attempt == Attempt::Untrusted) && !refusedSaid_) {
            char text[kWhyLength + 48];
            std::snprintf(text, sizeof text, "\r*** Switch %s: %s; trying again\r",
                          attempt == Attempt::Refused ? "refused" : "not used", why);
            say(text);
            refusedSaid_ = true;
        }
        if (attempt != Attempt::Welcome) continue;
        lostSaid_ = refusedSaid_ = lookingSaid_ = false;
        retryMs_ = kFirstRetryMs;
        char text[160];
        std::snprintf(text, sizeof text, "\r*** Switch found again at %s\r", path.c_str());
        say(text);
        if (dx_ != 0) {
            out_.kind = wire::Kind::SetPortFlags;
            out_.dx = dx_;
            out_.cx = cx_;
            sendOrLose(out_);
        }
        return;
    }
    if (!lookingSaid_ && !refusedSaid_) {
        // Otherwise the screen would stay as the loss left it for as long as
        // the outage lasts, with nothing to say the terminal still tries.
        char text[kWhyLength + 64];
        std::snprintf(text, sizeof text, "\r*** Looking for the switch at %s, every %llu s\r",
                      path_.c_str(),
                      static_cast<unsigned long long>(kLongestRetryMs / 1000));
        say(text);
        lookingSaid_ = true;
    }
}

void ResidentClient::service() {
    if (!wanted_) return;
    if (!stream_.isOpen()) {
        if (clock_.milliseconds() >= retryAt_) reattach();
        if (!stream_.isOpen()) return;
    }
    for (;;) {
        // Room for the largest delivery first: otherwise the socket is left
        // unread, and the switch keeps the rest.
        if (deliveries_.room() < wire::kMaxData + DeliveryQueue<kKeptBytes>::kPrefix) return;
        const char* why = nullptr;
        switch (stream_.peek(wire::Reader::Program, in_, why)) {
            case wire::Decoded::Message:
                stream_.take();
                apply(in_);
                continue;
            case wire::Decoded::Malformed: {
                char text[96];
                std::snprintf(text, sizeof text, "it sent a malformed message (%s)", why);
                return lose(text);
            }
            case wire::Decoded::NeedMore: break;
        }
        switch (stream_.fill()) {
            case wire::WireStream::Read::Some: continue;
            case wire::WireStream::Read::Nothing: return;
            case wire::WireStream::Read::Closed: return lose("it closed the connection");
            case wire::WireStream::Read::Failed: return lose("the connection broke");
        }
    }
}

void ResidentClient::apply(const wire::Message& m) {
    switch (m.kind) {
        case wire::Kind::Data:
            // Room was made before the socket was read.
            if (deliveries_.push(m.bytes, m.length)) received_ += m.length;
            return;
        case wire::Kind::State:
            changed_ = changed_ || m.changed;
            linkCx_ = m.linkCx;
            info_ = m.info;
            std::memcpy(callsign_, m.callsign, sizeof callsign_);
            return;
        case wire::Kind::Monitor: records_.push(m.fetched, m.bytes); return;
        case wire::Kind::Losses:
            losses_.monitorRecords += m.losses.monitorRecords;
            losses_.receivedBytes += m.losses.receivedBytes;
            return;
        case wire::Kind::PortFlagsDone:
            flagsDone_ = true;
            flagsResult_ = m.result;
            return;
        default: return;  // welcomes and status lines mean nothing here
    }
}

uint8_t ResidentClient::setPortFlags(uint8_t, uint16_t dx, uint16_t cx) {
    dx_ = dx;
    cx_ = cx;
    service();
    if (!stream_.isOpen()) {
        if (dx == 0) wanted_ = false;
        return 0;
    }
    out_.kind = wire::Kind::SetPortFlags;
    out_.dx = dx;
    out_.cx = cx;
    flagsDone_ = false;
    sendOrLose(out_);
    // The result is awaited: after the last request it is the exit code.
    const uint64_t deadline = clock_.milliseconds() + kFlagsWaitMs;
    while (stream_.isOpen() && !flagsDone_) {
        const uint64_t now = clock_.milliseconds();
        if (now >= deadline) break;
        const char* why = "";
        if (!awaitMessage(stream_, clock_, static_cast<int>(deadline - now), in_, why)) {
            if (clock_.milliseconds() < deadline) lose(why);
            break;
        }
        apply(in_);
    }
    if (dx == 0) {
        wanted_ = false;
        stream_.close();
    }
    return flagsDone_ ? flagsResult_ : 0;
}

void ResidentClient::sendData(uint8_t, const uint8_t* data, uint16_t count) {
    service();
    if (!stream_.isOpen()) {
        say("\r*** Not sent: the switch is not there\r");
        return;
    }
    for (uint16_t offset = 0; offset < count;) {
        const uint16_t n = static_cast<uint16_t>(std::min<size_t>(count - offset, wire::kMaxData));
        out_.kind = wire::Kind::SendData;
        std::memcpy(out_.bytes, data + offset, n);
        out_.length = n;
        if (!stream_.send(out_)) {
            stream_.flush();
            if (!stream_.send(out_)) {
                say("\r*** Not sent: the switch takes nothing more\r");
                return;
            }
        }
        offset = static_cast<uint16_t>(offset + n);
    }
    if (!stream_.flush()) lose("the connection broke");
}

uint16_t ResidentClient::receiveData(uint8_t, uint8_t* buffer, uint16_t capacity) {
    service();
    if (const size_t n = deliveries_.pop(buffer, capacity)) {
        handed_ += n;
        return static_cast<uint16_t>(n);
    }
    return static_cast<uint16_t>(notices_.pop(buffer, capacity));
}

uint32_t ResidentClient::dataMark(uint8_t) { return static_cast<uint32_t>(handed_); }

void ResidentClient::dataTaken(uint8_t, uint32_t mark) {
    // Marks are the low bits of handed_; one from before a change of
    // session, or from the future, reaches past what may be told.
    const uint32_t count = mark - static_cast<uint32_t>(told_);
    if (count == 0 || count > handed_ - told_ || !stream_.isOpen()) return;
    out_.kind = wire::Kind::Taken;
    out_.count = count;
    told_ += count;
    sendOrLose(out_);
}

molt::SwitchState ResidentClient::getState(uint8_t) {
    service();
    return {static_cast<uint16_t>(changed_ ? 1 : 0), linkCx_};
}

void ResidentClient::ackState(uint8_t) {
    changed_ = false;
    out_.kind = wire::Kind::AckState;
    sendOrLose(out_);
}

void ResidentClient::sessionRequest(uint8_t, uint16_t code) {
    out_.kind = wire::Kind::SessionRequest;
    out_.dx = code;
    sendOrLose(out_);
}

molt::SessionInfo ResidentClient::getSessionInfo(uint8_t, molt::SessionCallsignOut callsign) {
    static_assert(sizeof callsign_ == callsign.size());
    std::memcpy(callsign.data(), callsign_, sizeof callsign_);
    return info_;
}

uint16_t ResidentClient::fetchMonitorFrame(uint8_t, molt::MonitorRecordOut buffer) {
    service();
    const auto* e = records_.front();
    if (e == nullptr) return 0;
    std::memcpy(buffer.data(), e->record, buffer.size());
    const uint16_t fetched = e->fetched;
    records_.pop();
    return fetched;
}

void ResidentClient::f4Request(uint8_t, uint16_t dx) {
    out_.kind = wire::Kind::F4Request;
    out_.dx = dx;
    sendOrLose(out_);
}

molt::SwitchLosses ResidentClient::takeLosses(uint8_t) {
    molt::SwitchLosses l = losses_;
    l.monitorRecords += records_.takeLost();
    losses_ = {};
    return l;
}

bool ResidentClient::deliveryPending() {
    service();
    return !deliveries_.empty() || !notices_.empty() || records_.size() != 0;
}

int ResidentClient::descriptors(int* fds, int max) {
    if (!stream_.isOpen() || max < 1) return 0;
    fds[0] = stream_.fd();
    return 1;
}

int ResidentClient::millisecondsToNextEvent() {
    if (!wanted_ || stream_.isOpen()) return -1;
    const uint64_t now = clock_.milliseconds();
    return retryAt_ <= now ? 0 : static_cast<int>(std::min<uint64_t>(retryAt_ - now, kLongestRetryMs));
}

}  // namespace kvx
