// Non-blocking reading and writing of the socket's messages.
#include "switch/fronts/resident/wire_stream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kvx::wire {

void WireStream::open(int fd) {
    close();
    fd_ = fd;
}

void WireStream::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    inSize_ = peeked_ = outStart_ = outSize_ = 0;
}

int WireStream::release() {
    const int fd = fd_;
    fd_ = -1;
    inSize_ = peeked_ = outStart_ = outSize_ = 0;
    return fd;
}

WireStream::Read WireStream::fill() {
    if (fd_ < 0) return Read::Closed;
    if (inSize_ == sizeof in_) return Read::Nothing;
    const ssize_t n = ::recv(fd_, in_ + inSize_, sizeof in_ - inSize_, MSG_DONTWAIT);
    if (n > 0) {
        inSize_ += static_cast<size_t>(n);
        return Read::Some;
    }
    if (n == 0) return Read::Closed;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Read::Nothing;
    return Read::Failed;
}

Decoded WireStream::peek(Reader reader, Message& out, const char*& why) {
    size_t used = 0;
    const Decoded d = decode(reader, in_, inSize_, out, used, why);
    peeked_ = d == Decoded::Message ? used : 0;
    return d;
}

void WireStream::take() {
    if (peeked_ == 0) return;
    std::memmove(in_, in_ + peeked_, inSize_ - peeked_);
    inSize_ -= peeked_;
    peeked_ = 0;
}

bool WireStream::send(const Message& m, uint8_t version) {
    if (fd_ < 0 || !hasRoom()) return false;
    if (outStart_ + outSize_ + kMaxMessage > kOutCapacity) {
        std::memmove(out_, out_ + outStart_, outSize_);
        outStart_ = 0;
    }
    const size_t n = encode(m, out_ + outStart_ + outSize_, kOutCapacity - outStart_ - outSize_, version);
    outSize_ += n;
    return n != 0;
}

bool WireStream::sendEncoded(const uint8_t* bytes, size_t size) {
    if (fd_ < 0 || !hasRoom() || size == 0 || size > kMaxMessage) return false;
    if (outStart_ + outSize_ + kMaxMessage > kOutCapacity) {
        std::memmove(out_, out_ + outStart_, outSize_);
        outStart_ = 0;
    }
    std::memcpy(out_ + outStart_ + outSize_, bytes, size);
    outSize_ += size;
    return true;
}

bool WireStream::flush() {
    while (fd_ >= 0 && outSize_ != 0) {
        const ssize_t n = ::send(fd_, out_ + outStart_, outSize_, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        outStart_ += static_cast<size_t>(n);
        outSize_ -= static_cast<size_t>(n);
    }
    if (outSize_ == 0) outStart_ = 0;
    return fd_ >= 0;
}

}  // namespace kvx::wire
