// One end of the switch's socket: what has been read and not yet decoded,
// and what waits to be written. Never blocks: reads and writes take what
// the socket gives now, and a message that does not fit is left for later
// by the caller rather than queued without bound.
#pragma once
#include <cstddef>
#include <cstdint>

#include "switch/fronts/resident/wire.h"

namespace kvx::wire {

class WireStream {
public:
    static constexpr size_t kOutCapacity = 16 * 1024;

    WireStream() = default;
    WireStream(const WireStream&) = delete;
    WireStream& operator=(const WireStream&) = delete;
    ~WireStream() { close(); }

    // Takes the descriptor (non-blocking) and forgets what the last one left.
    void open(int fd);
    void close();
    // Gives the descriptor up unclosed, forgetting what was read and queued.
    int release();
    int fd() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }

    enum class Read { Some, Nothing, Closed, Failed };
    // One read of what the socket holds, as much as the input room takes.
    Read fill();
    // The next whole message, without taking it; take() then drops it.
    Decoded peek(Reader reader, Message& out, const char*& why);
    void take();
    bool inputFull() const { return inSize_ == sizeof in_; }
    // The version the next message read says it is in; 0 while unknown.
    uint8_t peerVersion() const { return versionOf(in_, inSize_); }

    // False when the message cannot be written (no room now, or fields the
    // codec refuses): nothing is queued then.
    bool send(const Message& m, uint8_t version = kVersion);
    // A whole message that encode() made, as it made it.
    bool sendEncoded(const uint8_t* bytes, size_t size);
    bool hasRoom() const { return kOutCapacity - outSize_ >= kMaxMessage; }
    size_t queued() const { return outSize_; }
    // Writes what the socket takes now; false when the peer is gone.
    bool flush();

private:
    int fd_ = -1;
    uint8_t in_[2 * kMaxMessage] = {};
    size_t inSize_ = 0;
    size_t peeked_ = 0;
    uint8_t out_[kOutCapacity] = {};
    size_t outStart_ = 0;
    size_t outSize_ = 0;
};

}  // namespace kvx::wire
