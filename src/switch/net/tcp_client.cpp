// Looking up, connecting address after address, and closing.
#include "switch/net/tcp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace kvx {
namespace {

// "127.0.0.1", "::1".
std::string addressText(const sockaddr_storage& a) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (a.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, text, sizeof text);
    else if (a.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, text, sizeof text);
    return text;
}

}  // namespace

void TcpClient::setServer(const std::string& host, uint16_t port) {
    close();
    host_ = host;
    port_ = port;
}

bool TcpClient::start(std::string& error) {
    close();
    causes_.clear();
    addresses_.count = 0;
    next_ = 0;
    state_ = State::LookingUp;
    resolver_.begin(host_, port_);
    return step(error);
}

bool TcpClient::progress(int timeoutMs, std::string& error) {
    if (state_ == State::Closed) return false;
    if (timeoutMs <= 0) return step(error);
    // Real time, for a bounded wait before the terminal's loop runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (!step(error)) return false;
        if (state_ == State::Open) return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return true;
        if (state_ == State::LookingUp) {
            resolver_.wait(static_cast<int>(left));
        } else {
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(left));
        }
    }
}

// One look at the look-up or the connect in hand.
bool TcpClient::step(std::string& error) {
    if (state_ == State::LookingUp) {
        std::string cause;
        switch (resolver_.poll(addresses_, cause)) {
            case Resolver::Progress::Pending: return true;
            case Resolver::Progress::Failed:
                state_ = State::Closed;
                error = "cannot look up " + host_ + ": " + cause;
                return false;
            case Resolver::Progress::Done: return connectNext(error);
        }
    }
    if (state_ != State::Connecting) return state_ == State::Open;
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, 0) <= 0) return true;  // still connecting
    int problem = 0;
    socklen_t size = sizeof problem;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &problem, &size) != 0) problem = errno;
    if (problem == 0) {
        state_ = State::Open;
        return true;
    }
    failed(next_ - 1, problem);
    return connectNext(error);
}

// Starts a connect to the next address that takes one; false with every
// cause once none is left.
bool TcpClient::connectNext(std::string& error) {
    closeSocket();
    while (next_ < addresses_.count) {
        const int at = next_++;
        const sockaddr_storage& a = addresses_.address[at];
        fd_ = ::socket(a.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            failed(at, errno);
            continue;
        }
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&a), addresses_.length[at]) == 0) {
            state_ = State::Open;
            return true;
        }
        if (errno == EINPROGRESS) {
            state_ = State::Connecting;
            return true;
        }
        failed(at, errno);
        closeSocket();
    }
    state_ = State::Closed;
    error = "cannot connect to " + host_ + " port " + std::to_string(port_) + ": " + causes_;
    return false;
}

void TcpClient::failed(int address, int error) {
    if (!causes_.empty()) causes_ += "; ";
    // The address is worth naming when the name had several, or was a name.
    const std::string text = addressText(addresses_.address[address]);
    if (addresses_.count > 1 || text != host_) causes_ += text + ": ";
    causes_ += std::strerror(error);
}

void TcpClient::closeSocket() {
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
    }
    fd_ = -1;
}

void TcpClient::close() {
    if (state_ == State::LookingUp) resolver_.cancel();
    closeSocket();
    state_ = State::Closed;
}

}  // namespace kvx
