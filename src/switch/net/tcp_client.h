// The TCP connection to a TNC's server (AGW or KISS), made without blocking
// the terminal's loop. Each start looks the host up afresh, so that a name
// that could not be looked up before (the network came up late, the hosts
// file was mended) is found on a later try, and then tries every address
// the name has, one after the other, until one answers. A failure names the
// host, the port and, for every address tried, what went wrong.
#pragma once
#include <cstdint>
#include <string>

#include "switch/net/resolver.h"

namespace kvx {

class TcpClient {
public:
    enum class State { Closed, LookingUp, Connecting, Open };

    // `resolver` null: the system's.
    explicit TcpClient(Resolver* resolver = nullptr) : resolver_(resolver != nullptr ? *resolver : system_) {}
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;
    ~TcpClient() { close(); }

    void setServer(const std::string& host, uint16_t port);
    const std::string& host() const { return host_; }
    uint16_t port() const { return port_; }

    // Closes what was open, starts the look-up and, once the addresses are
    // known, the connects. False with the error when nothing can be tried.
    bool start(std::string& error);
    // Carries the look-up and the connects on, waiting up to `timeoutMs`
    // (0: only looks). True while it is under way or Open; false with the
    // error once every address has failed, and Closed.
    bool progress(int timeoutMs, std::string& error);

    State state() const { return state_; }
    bool isOpen() const { return state_ == State::Open; }
    int fd() const { return fd_; }  // -1 until a connect is under way
    // Shuts the socket down before closing it: a server frees a client's
    // place only on an orderly shutdown.
    void close();

private:
    bool step(std::string& error);
    bool connectNext(std::string& error);
    void failed(int address, int error);
    void closeSocket();

    SystemResolver system_;
    Resolver& resolver_;
    std::string host_;
    uint16_t port_ = 0;
    State state_ = State::Closed;
    TcpAddresses addresses_;
    int next_ = 0;        // the address to try after the one in hand
    int fd_ = -1;
    std::string causes_;  // of the addresses tried so far
};

}  // namespace kvx
