// The socket work of the AGW client.
#include "switch/agw_tnc/agw_connection.h"

#include <poll.h>
#include <sys/socket.h>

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

bool AgwConnection::start(std::string& error) {
    close();
    if (!tcp_.start(error)) return false;
    state_ = tcp_.isOpen() ? State::Open : State::Connecting;
    return true;
}

bool AgwConnection::finishConnect(int timeoutMs, std::string& error) {
    if (state_ != State::Connecting) return state_ == State::Open;
    if (!tcp_.progress(timeoutMs, error)) {
        close();
        return false;
    }
    if (tcp_.isOpen()) state_ = State::Open;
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
        ssize_t n = ::send(fd(), sendBuffer_ + done, sendLength_ - done, MSG_NOSIGNAL);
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
        ssize_t n = ::recv(fd(), buffer, capacity, 0);
        if (n > 0) return n;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        return -1;
    }
}

bool AgwConnection::waitReadable(int timeoutMs) { return state_ == State::Open && waitFor(fd(), POLLIN, timeoutMs); }

void AgwConnection::closeAfterSending(int timeoutMs) {
    if (state_ == State::Open) {
        flush();
        if (sendPending() && waitFor(fd(), POLLOUT, timeoutMs)) flush();
    }
    close();
}

void AgwConnection::close() {
    tcp_.close();
    state_ = State::Closed;
    sendLength_ = 0;
}

}  // namespace kvx
