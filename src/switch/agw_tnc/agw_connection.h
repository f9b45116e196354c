// The TCP connection to an AGW server, never blocking the terminal's loop:
// the connect is non-blocking, frames to send wait in a fixed buffer until
// the socket takes them, and closing shuts the socket down before closing
// it, since the server frees a client's slot only on an orderly shutdown.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "switch/agw_tnc/agw_frame.h"
#include "switch/net/tcp_client.h"

namespace kvx {

class AgwConnection {
public:
    enum class State { Closed, Connecting, Open };
    static constexpr size_t kSendBufferSize = 16 * 1024;

    // `resolver` null: the system's.
    explicit AgwConnection(Resolver* resolver = nullptr) : tcp_(resolver) {}
    AgwConnection(const AgwConnection&) = delete;
    AgwConnection& operator=(const AgwConnection&) = delete;
    ~AgwConnection() { close(); }

    // The server; it is looked up afresh at every start().
    void setServer(const std::string& host, uint16_t port) { tcp_.setServer(host, port); }
    // Starts looking the server up and connecting to its addresses, without
    // blocking. False with the reason when it fails at once (a name that
    // cannot be looked up, a refusal on every address).
    bool start(std::string& error);
    // While Connecting: waits up to `timeoutMs` (0: only looks) for the
    // connect to finish. Open or still Connecting: true; a connect that
    // failed on every address closes and returns false with the reason.
    bool finishConnect(int timeoutMs, std::string& error);
    State state() const { return state_; }
    int fd() const { return tcp_.fd(); }

    // Queues one frame; false (nothing queued) when the buffer lacks room.
    bool send(const AgwHeader& header, const uint8_t* data = nullptr);
    // Hands queued bytes to the socket, as far as it takes them without
    // blocking; false when the socket failed (the connection is closed).
    bool flush();
    bool sendPending() const { return sendLength_ > 0; }
    // Reads what has arrived, without waiting: bytes read, 0 when nothing
    // is there yet, -1 when the server closed or the socket failed.
    ssize_t receive(uint8_t* buffer, size_t capacity);
    // Waits up to `timeoutMs` until something can be read.
    bool waitReadable(int timeoutMs);

    // Tries for up to `timeoutMs` to hand over what is queued, then shuts
    // the socket down and closes it.
    void closeAfterSending(int timeoutMs);
    void close();

private:
    TcpClient tcp_;
    State state_ = State::Closed;
    uint8_t sendBuffer_[kSendBufferSize] = {};
    size_t sendLength_ = 0;
};

}  // namespace kvx
