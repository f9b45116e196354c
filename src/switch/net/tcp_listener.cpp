// Listening sockets and their peers' addresses.
#include "switch/net/tcp_listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kvx {

int listenTcp(const std::string& host, uint16_t port, int backlog, uint16_t& bound, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const std::string where = host + ":" + service;
    if (const int e = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); e != 0) {
        error = "listen " + where + ": " + ::gai_strerror(e);
        return -1;
    }
    int fd = -1;
    int cause = 0;
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            cause = errno;
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, backlog) != 0) {
            cause = errno;
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        error = "cannot listen at " + where + ": " + std::strerror(cause) +
                " (is another program there? choose another port in listen)";
        return -1;
    }
    sockaddr_storage at{};
    socklen_t size = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
    bound = at.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(at).sin6_port)
                                     : ntohs(reinterpret_cast<sockaddr_in&>(at).sin_port);
    return fd;
}

int acceptTcp(int listener, sockaddr_storage& from, bool& failed) {
    from = {};
    socklen_t size = sizeof from;
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&from), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    failed = fd < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    return fd;
}

void boundSendBuffer(int fd, size_t queueBytes) {
    constexpr size_t kMaxKernelQueue = 256 * 1024;
    const int kernel = static_cast<int>(std::min(queueBytes, kMaxKernelQueue));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kernel, sizeof kernel);
}

namespace {

// The address alone; INET6_ADDRSTRLEN holds the longest.
void hostText(const sockaddr_storage& a, char (&out)[INET6_ADDRSTRLEN]) {
    std::snprintf(out, sizeof out, "?");
    if (a.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, out, sizeof out);
    else if (a.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, out, sizeof out);
}

}  // namespace

void peerHost(const sockaddr_storage& a, char (&out)[64]) {
    char host[INET6_ADDRSTRLEN];
    hostText(a, host);
    std::snprintf(out, sizeof out, "%s", host);
}

void peerText(const sockaddr_storage& a, char (&out)[64]) {
    char host[INET6_ADDRSTRLEN];
    hostText(a, host);
    unsigned port = 0;
    if (a.ss_family == AF_INET) port = ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
    else if (a.ss_family == AF_INET6) port = ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    std::snprintf(out, sizeof out, "%s port %u", host, port & 0xFFFFu);
}

bool loopbackPeer(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET) return (ntohl(reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr) >> 24) == 127;
    if (a.ss_family != AF_INET6) return false;
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;  // 127.x.x.x through a dual-stack socket
}

}  // namespace kvx
