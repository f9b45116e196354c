// What the AGW server has for one client and the socket has not yet taken:
// a ring of bytes whose size the settings give, made once when the server
// starts. A frame goes in whole or not at all, so that a client is never
// sent half a frame; one that does not fit means the client has stopped
// reading, and the server lets it go.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kvx {

class AgwOutput {
public:
    explicit AgwOutput(size_t capacity) : bytes_(std::make_unique<uint8_t[]>(capacity)), capacity_(capacity) {}

    // Both pieces or neither; false when they do not fit together.
    bool push(const uint8_t* head, size_t headLength, const uint8_t* data, size_t dataLength);
    // Writes what the socket takes now, without waiting; false when the
    // socket has failed (the peer is gone).
    bool flush(int fd);

    size_t size() const { return size_; }
    size_t room() const { return capacity_ - size_; }
    size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    void clear() { head_ = size_ = 0; }

private:
    void put(const uint8_t* data, size_t length);

    std::unique_ptr<uint8_t[]> bytes_;
    size_t capacity_;
    size_t head_ = 0;
    size_t size_ = 0;
};

}  // namespace kvx
