// TCP on 127.0.0.1 for the tests and fuzz targets, so that none reaches past
// loopback: a socket bound to a port the system picks, and a connection to
// a port there.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace kvxtest {

// A TCP socket bound to 127.0.0.1 on a free port, which `port` is given;
// it neither listens nor connects until told.
inline int bindLoopback(uint16_t& port, int type = SOCK_STREAM) {
    const int fd = ::socket(AF_INET, type, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    port = ntohs(a.sin_port);
    return fd;
}

// A port nobody listens at now, for a program under test to take.
inline uint16_t unusedLoopbackPort() {
    uint16_t port = 0;
    ::close(bindLoopback(port));
    return port;
}

// A connection to 127.0.0.1:`port`, or -1.
inline int connectLoopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    return -1;
}

}  // namespace kvxtest
