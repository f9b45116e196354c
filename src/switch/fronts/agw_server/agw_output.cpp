// The ring of bytes on its way to a client.
#include "switch/fronts/agw_server/agw_output.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kvx {

bool AgwOutput::push(const uint8_t* head, size_t headLength, const uint8_t* data, size_t dataLength) {
    if (headLength + dataLength > room()) return false;
    put(head, headLength);
    if (dataLength != 0) put(data, dataLength);
    return true;
}

void AgwOutput::put(const uint8_t* data, size_t length) {
    size_t at = (head_ + size_) % capacity_;
    while (length > 0) {
        const size_t n = std::min(length, capacity_ - at);
        std::memcpy(bytes_.get() + at, data, n);
        data += n;
        length -= n;
        size_ += n;
        at = 0;
    }
}

bool AgwOutput::flush(int fd) {
    while (size_ > 0) {
        const size_t n = std::min(size_, capacity_ - head_);
        const ssize_t sent = ::send(fd, bytes_.get() + head_, n, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        head_ = (head_ + static_cast<size_t>(sent)) % capacity_;
        size_ -= static_cast<size_t>(sent);
        if (static_cast<size_t>(sent) < n) return true;
    }
    head_ = 0;
    return true;
}

}  // namespace kvx
