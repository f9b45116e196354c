// Connecting and greeting, with bounded waits.
#include "kvxswitch/resident/hello.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kvx {

bool fillAddress(const std::string& path, sockaddr_un& address, std::string& error) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "socket path \"" + path + "\" is empty or longer than " +
                std::to_string(sizeof address.sun_path - 1) + " bytes: give a shorter one";
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int connectTo(const std::string& path, std::string& error) {
    sockaddr_un address;
    if (!fillAddress(path, address, error)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int saved = errno;
        error = std::strerror(saved);
        ::close(fd);
        errno = saved;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

bool awaitMessage(wire::WireStream& stream, molt::MonotonicClock& clock, int timeoutMs, wire::Message& out,
                  std::string& error) {
    const uint64_t deadline = clock.milliseconds() + static_cast<uint64_t>(timeoutMs);
    for (;;) {
        const char* why = nullptr;
        switch (stream.peek(wire::Reader::Program, out, why)) {
            case wire::Decoded::Message: stream.take(); return true;
            case wire::Decoded::Malformed: error = std::string("the switch sent a malformed message (") + why + ")"; return false;
            case wire::Decoded::NeedMore: break;
        }
        if (!stream.flush()) {
            error = "the switch closed the connection";
            return false;
        }
        const uint64_t now = clock.milliseconds();
        if (now >= deadline) {
            error = "the switch did not answer within " + std::to_string(timeoutMs) + " ms";
            return false;
        }
        pollfd p{stream.fd(), static_cast<short>(POLLIN | (stream.queued() != 0 ? POLLOUT : 0)), 0};
        ::poll(&p, 1, static_cast<int>(deadline - now));
        const wire::WireStream::Read r = stream.fill();
        if (r == wire::WireStream::Read::Closed || r == wire::WireStream::Read::Failed) {
            // What it said before it closed may still be waiting.
            if (stream.peek(wire::Reader::Program, out, why) == wire::Decoded::Message) {
                stream.take();
                return true;
            }
            error = "the switch closed the connection";
            return false;
        }
    }
}

HelloResult sayHello(wire::WireStream& stream, uint8_t port, const char* programId, molt::MonotonicClock& clock,
                     int timeoutMs, wire::Message& reply, std::string& error) {
    if (!stream.send(wire::hello(port, programId))) {
        error = "the hello could not be sent";
        return HelloResult::Failed;
    }
    if (!awaitMessage(stream, clock, timeoutMs, reply, error)) return HelloResult::Failed;
    if (reply.kind == wire::Kind::Welcome) return HelloResult::Welcome;
    if (reply.kind == wire::Kind::Refused) return HelloResult::Refused;
    error = "the switch answered the hello with something else";
    return HelloResult::Failed;
}

}  // namespace kvx
