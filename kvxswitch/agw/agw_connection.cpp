// The socket work of the AGW client.
#include "kvxswitch/agw/agw_connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kvx {

namespace {

bool waitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    int n;
    do n = ::poll(&p, 1, timeoutMs);
    while (n < 0 && errno == EINTR);
    return n > 0;
}

}  // namespace

bool AgwConnection::resolve(const std::string& host, uint16_t port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0 || found == nullptr) {
        error = "cannot resolve host \"" + host + "\": " + ::gai_strerror(rc);
        return false;
    }
    std::memcpy(&address_, found->ai_addr, found->ai_addrlen);
    addressLength_ = found->ai_addrlen;
    ::freeaddrinfo(found);
    return true;
}

bool AgwConnection::start(std::string& error) {
    close();
    fd_ = ::socket(address_.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error = std::string("cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address_), addressLength_) == 0) {
        state_ = State::Open;
        return true;
    }
    if (errno == EINPROGRESS) {
        state_ = State::Connecting;
        return true;
    }
    error = std::strerror(errno);
    close();
    return false;
}

bool AgwConnection::finishConnect(int timeoutMs, std::string& error) {
    if (state_ != State::Connecting) return state_ == State::Open;
    if (!waitFor(fd_, POLLOUT, timeoutMs)) return true;
    int failure = 0;
    socklen_t size = sizeof failure;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) failure = errno;
    if (failure != 0) {
        error = std::strerror(failure);
        close();
        return false;
    }
    state_ = State::Open;
    return true;
}

bool AgwConnection::send(const AgwHeader& header, const uint8_t* data) {
    const size_t total = kAgwHeaderSize + header.dataLength;
    if (state_ == State::Closed || total > kSendBufferSize - sendLength_) return false;
    encodeAgwHeader(header, sendBuffer_ + sendLength_);
    if (header.dataLength > 0) std::memcpy(sendBuffer_ + sendLength_ + kAgwHeaderSize, data, header.dataLength);
    sendLength_ += total;
    return true;
}

bool AgwConnection::flush() {
    if (state_ != State::Open) return state_ == State::Connecting;
    size_t done = 0;
    while (done < sendLength_) {
        ssize_t n = ::send(fd_, sendBuffer_ + done, sendLength_ - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        close();
        return false;
    }
    std::memmove(sendBuffer_, sendBuffer_ + done, sendLength_ - done);
    sendLength_ -= done;
    return true;
}

ssize_t AgwConnection::receive(uint8_t* buffer, size_t capacity) {
    if (state_ != State::Open) return state_ == State::Connecting ? 0 : -1;
    for (;;) {
        ssize_t n = ::recv(fd_, buffer, capacity, 0);
        if (n > 0) return n;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        return -1;
    }
}

bool AgwConnection::waitReadable(int timeoutMs) { return state_ == State::Open && waitFor(fd_, POLLIN, timeoutMs); }

void AgwConnection::closeAfterSending(int timeoutMs) {
    if (state_ == State::Open) {
        flush();
        if (sendPending() && waitFor(fd_, POLLOUT, timeoutMs)) flush();
    }
    close();
}

void AgwConnection::close() {
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
    }
    fd_ = -1;
    state_ = State::Closed;
    sendLength_ = 0;
}

}  // namespace kvx
