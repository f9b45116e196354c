// Looking a TCP server's host up without blocking the terminal's loop: the
// look-up is started, then asked after until it has an answer. The
// addresses come in the order the system prefers them, every one of them,
// since a name such as "localhost" may give an address the server does not
// listen on (::1 first, while many software TNCs listen on IPv4 only).
#pragma once
#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace kvx {

struct TcpAddresses {
    static constexpr int kMax = 8;
    sockaddr_storage address[kMax] = {};
    socklen_t length[kMax] = {};
    int count = 0;
};

class Resolver {
public:
    enum class Progress { Pending, Done, Failed };
    virtual ~Resolver() = default;
    // Starts looking `host` up for TCP `port`; a look-up still in hand is dropped.
    virtual void begin(const std::string& host, uint16_t port) = 0;
    // Done with the addresses, Failed with the cause, or Pending.
    virtual Progress poll(TcpAddresses& out, std::string& cause) = 0;
    // Waits up to `timeoutMs` for the answer of the look-up in hand.
    virtual void wait(int timeoutMs) = 0;
    virtual void cancel() = 0;
};

// The system's resolver (the hosts file, DNS), asked in the background.
class SystemResolver : public Resolver {
public:
    SystemResolver() = default;
    SystemResolver(const SystemResolver&) = delete;
    SystemResolver& operator=(const SystemResolver&) = delete;
    ~SystemResolver() override { cancel(); }

    void begin(const std::string& host, uint16_t port) override;
    Progress poll(TcpAddresses& out, std::string& cause) override;
    void wait(int timeoutMs) override;
    void cancel() override;

private:
    void release();

    char host_[256] = {};
    char service_[8] = {};
    addrinfo hints_{};
    gaicb request_{};
    bool active_ = false;  // request_ was handed to the system and not yet taken back
    int refused_ = 0;      // why the look-up could not even start
};

}  // namespace kvx
