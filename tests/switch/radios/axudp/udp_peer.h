// A far station's end of AXUDP for the tests: a UDP socket on loopback
// (127.0.0.1 or ::1) on a port the system picks, that sends datagrams to a
// port there and takes those that come, each wait with a deadline; and a
// radio's events, kept.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "switch/radios/radio/radio_port.h"

namespace kvxtest {

class UdpPeer {
public:
    explicit UdpPeer(int family = AF_INET) : family_(family) {
        fd_ = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_storage a = loopback(0);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), length());
        socklen_t size = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(a).sin6_port
                                         : reinterpret_cast<sockaddr_in&>(a).sin_port);
    }
    ~UdpPeer() { ::close(fd_); }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    uint16_t port() const { return port_; }
    int fd() const { return fd_; }
    bool bound() const { return port_ != 0; }

    void sendTo(uint16_t port, const std::vector<uint8_t>& datagram) const {
        const sockaddr_storage a = loopback(port);
        ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&a), length());
    }
    // The next datagram within `timeoutMs`; false when none came.
    bool receive(std::vector<uint8_t>& out, int timeoutMs = 2000, uint16_t* fromPort = nullptr) const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) return false;
        out.resize(2048);
        sockaddr_storage from{};
        socklen_t size = sizeof from;
        const ssize_t n = ::recvfrom(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (n < 0) return false;
        out.resize(static_cast<size_t>(n));
        if (fromPort != nullptr)
            *fromPort = ntohs(from.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(from).sin6_port
                                                         : reinterpret_cast<sockaddr_in&>(from).sin_port);
        return true;
    }

private:
    sockaddr_storage loopback(uint16_t port) const {
        sockaddr_storage a{};
        if (family_ == AF_INET6) {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(a);
            v6.sin6_family = AF_INET6;
            v6.sin6_addr = in6addr_loopback;
            v6.sin6_port = htons(port);
        } else {
            auto& v4 = reinterpret_cast<sockaddr_in&>(a);
            v4.sin_family = AF_INET;
            v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            v4.sin_port = htons(port);
        }
        return a;
    }
    socklen_t length() const { return family_ == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in); }

    int family_;
    int fd_ = -1;
    uint16_t port_ = 0;
};

struct KeptEvents : kvx::RadioEvents {
    void radioFrame(kvx::RadioPort&, const uint8_t* frame, size_t length) override {
        frames.emplace_back(frame, frame + length);
    }
    void radioOpened(kvx::RadioPort&, bool again) override { opened.push_back(again); }
    void radioLost(kvx::RadioPort&, const std::string& why) override { lost.push_back(why); }

    std::vector<std::vector<uint8_t>> frames;
    std::vector<bool> opened;
    std::vector<std::string> lost;
};

}  // namespace kvxtest
