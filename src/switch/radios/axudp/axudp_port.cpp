// Opening the socket, hearing datagrams and sending frames to their peers.
#include "switch/radios/axudp/axudp_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "switch/link/frame_builder.h"

namespace kvx {
namespace {

std::string reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::string describe(const AxudpPortSettings& s) {
    const bool v6 = s.listenHost.find(':') != std::string::npos;
    return (v6 ? "[" + s.listenHost + "]" : s.listenHost) + ":" + std::to_string(s.listenPort);
}

// The callsign a frame goes to next: the first digipeater that has not
// repeated it, else its destination. False when the address field ends
// too soon.
bool nextHop(const uint8_t* frame, size_t length, Callsign& out) {
    size_t at = 0;
    for (int n = 0;; ++n) {
        if (at + ax25::kAddressSize > length) return false;
        const uint8_t* a = frame + at;
        const bool last = (a[ax25::kAddressSize - 1] & 0x01) != 0;
        const bool repeated = (a[ax25::kAddressSize - 1] & 0x80) != 0;
        if (n >= 2 && !repeated) return ax25::decodeAddress(a, out);
        if (last) return ax25::decodeAddress(frame, out);
        at += ax25::kAddressSize;
    }
}

}  // namespace

AxudpPort::AxudpPort(const AxudpPortSettings& settings, uint8_t number, Resolver* resolver)
    : RadioPort(number),
      settings_(settings),
      address_(describe(settings)),
      name_("udp " + address_),
      ownResolver_(resolver == nullptr ? std::make_unique<SystemResolver>() : nullptr),
      peers_(settings_, address_, resolver != nullptr ? *resolver : *ownResolver_) {}

std::string AxudpPort::description() const {
    std::string text = settings_.description.empty() ? "AXUDP " + address_ : settings_.description;
    // PORTS is where the operator looks for a port's troubles.
    if (counts_.dropped() > 0) text += " (" + std::to_string(counts_.dropped()) + " dropped)";
    return text;
}

uint16_t AxudpPort::boundPort() const {
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0) return 0;
    return ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(a).sin6_port
                                         : reinterpret_cast<sockaddr_in&>(a).sin_port);
}

// ---- opening ----

bool AxudpPort::start(std::string& error) {
    close();
    sockaddr_storage local{};
    socklen_t length = 0;
    auto& v4 = reinterpret_cast<sockaddr_in&>(local);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(local);
    if (::inet_pton(AF_INET, settings_.listenHost.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(settings_.listenPort);
        length = sizeof v4;
    } else if (::inet_pton(AF_INET6, settings_.listenHost.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(settings_.listenPort);
        length = sizeof v6;
    } else {
        error = "\"" + settings_.listenHost + "\" is not a numeric address to receive on";
        return false;
    }
    fd_ = ::socket(local.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error = reason("socket");
        return false;
    }
    if (local.ss_family == AF_INET6) {
        // "::" then hears IPv4 peers too, at their mapped addresses.
        const int off = 0;
        ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), length) != 0) {
        error = reason(("bind " + address_).c_str()) + " (is another program on this UDP port? name another in udp)";
        close();
        return false;
    }
    peers_.reset(local.ss_family);
    backoffMs_ = 0;
    return true;
}

bool AxudpPort::openNow(int timeoutMs, std::string& error) {
    if (!start(error)) return false;
    // The first frames should find their peers: the look-ups get the time
    // the presence check allows.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    peers_.upkeep(nowMs_);
    while (peers_.lookingUp()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        peers_.upkeep(nowMs_, static_cast<int>(std::min<int64_t>(left.count(), 50)));
    }
    peers_.retrySoon();
    outage_ = false;
    return true;
}

void AxudpPort::want(bool wanted, uint64_t nowMs) {
    if (wanted && !wanted_ && fd_ < 0) nextAttemptMs_ = nowMs;
    wanted_ = wanted;
    if (!wanted) close();
}

void AxudpPort::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void AxudpPort::fail(uint64_t nowMs, const std::string& why, RadioEvents& events) {
    close();
    backoffMs_ = backoffMs_ == 0 ? kFirstBackoffMs : std::min(2 * backoffMs_, kMaxBackoffMs);
    nextAttemptMs_ = nowMs + backoffMs_;
    if (!outage_) {
        outage_ = true;
        events.radioLost(*this, why);
    }
}

// ---- upkeep ----

void AxudpPort::service(uint64_t nowMs, RadioEvents& events, bool read) {
    nowMs_ = nowMs;
    if (!wanted_) return;
    if (fd_ < 0) {
        if (nowMs < nextAttemptMs_) return;
        std::string error;
        if (!start(error)) return fail(nowMs, error, events);
        const bool again = outage_;
        outage_ = false;
        events.radioOpened(*this, again);
    }
    peers_.upkeep(nowMs);
    if (read) readSome(nowMs, events);
}

void AxudpPort::readSome(uint64_t nowMs, RadioEvents& events) {
    for (int i = 0; i < kDatagramsPerService && fd_ >= 0; ++i) {
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        // MSG_TRUNC: the length of a datagram too long for the buffer, so
        // that it is counted as what it is.
        const ssize_t n = ::recvfrom(fd_, datagram_, sizeof datagram_, MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            if (errno == EINTR) continue;
            // EAGAIN: all read. Anything else is an ICMP report of a peer
            // not there, which the link's own retries deal with.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            continue;
        }
        const size_t length = static_cast<size_t>(n);
        switch (axudp::check(datagram_, length)) {
            case axudp::Check::TooShort: ++counts_.tooShort; continue;
            case axudp::Check::TooLong: ++counts_.tooLong; continue;
            case axudp::Check::BadFcs: ++counts_.badFcs; continue;
            case axudp::Check::Good: break;
        }
        const size_t frame = length - axudp::kFcsSize;
        int peer = peers_.from(from, fromLength);
        if (peer == AxudpPeers::kNone && settings_.learn) {
            Callsign source;
            if (ax25::decodeAddress(datagram_ + ax25::kAddressSize, source))
                peer = peers_.learn(source, from, fromLength, nowMs);
        }
        if (peer == AxudpPeers::kNone) {
            ++counts_.stranger;
            continue;
        }
        peers_.heard(peer, nowMs);
        events.radioFrame(*this, datagram_, frame);
    }
}

uint64_t AxudpPort::nextDueMs(uint64_t nowMs) const {
    if (!wanted_) return kNever;
    if (fd_ < 0) return std::max(nowMs, nextAttemptMs_);
    return peers_.nextDueMs(nowMs);
}

// ---- sending ----

bool AxudpPort::send(const uint8_t* frame, size_t length) {
    Callsign to;
    if (fd_ < 0) {
        ++counts_.notSent;
        return false;
    }
    const int peer = nextHop(frame, length, to) ? peers_.route(to) : AxudpPeers::kNone;
    if (peer == AxudpPeers::kNone) {
        ++counts_.noPeer;
        return false;
    }
    uint8_t out[axudp::kMaxDatagram];
    const size_t n = axudp::encode(frame, length, out, sizeof out);
    if (n == 0) {
        ++counts_.notSent;
        return false;
    }
    while (true) {
        const ssize_t sent = ::sendto(fd_, out, n, MSG_DONTWAIT | MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr*>(&peers_.address(peer)),
                                      peers_.addressLength(peer));
        if (sent >= 0) return true;
        if (errno != EINTR) break;
    }
    ++counts_.notSent;
    // A full socket buffer passes; an address that no longer works is
    // looked up again.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) peers_.failed(peer, nowMs_, reason("send"));
    return false;
}

}  // namespace kvx
