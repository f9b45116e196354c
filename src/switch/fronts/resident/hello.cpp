// Connecting and greeting, with bounded waits.
#include "switch/fronts/resident/hello.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kvx {
namespace {
constexpr char kClosedText[] = "the switch closed the connection";
}  // namespace

bool fillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int connectTo(const std::string& path) {
    sockaddr_un address;
    if (!fillAddress(path, address)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

bool awaitMessage(wire::WireStream& stream, molt::MonotonicClock& clock, int timeoutMs, wire::Message& out,
                  const char*& why) {
    const uint64_t deadline = clock.milliseconds() + static_cast<uint64_t>(timeoutMs);
    for (;;) {
        const char* malformed = nullptr;
        switch (stream.peek(wire::Reader::Program, out, malformed)) {
            case wire::Decoded::Message: stream.take(); return true;
            case wire::Decoded::Malformed:
                why = malformed == wire::kOtherVersion
                          ? "the switch speaks another version of the socket's protocol: run a kvxswitch and a "
                            "moltterm of the same build"
                          : "the switch sent a malformed message";
                return false;
            case wire::Decoded::NeedMore: break;
        }
        if (!stream.flush()) {
            why = kClosedText;
            return false;
        }
        const uint64_t now = clock.milliseconds();
        if (now >= deadline) {
            why = "the switch did not answer in time";
            return false;
        }
        pollfd p{stream.fd(), static_cast<short>(POLLIN | (stream.queued() != 0 ? POLLOUT : 0)), 0};
        ::poll(&p, 1, static_cast<int>(deadline - now));
        const wire::WireStream::Read r = stream.fill();
        if (r == wire::WireStream::Read::Closed || r == wire::WireStream::Read::Failed) {
            // What it said before it closed may still be waiting.
            if (stream.peek(wire::Reader::Program, out, malformed) == wire::Decoded::Message) {
                stream.take();
                return true;
            }
            why = kClosedText;
            return false;
        }
    }
}

HelloResult sayHello(wire::WireStream& stream, uint8_t port, const char* programId, molt::MonotonicClock& clock,
                     int timeoutMs, wire::Message& reply, const char*& why, uint32_t session, uint32_t received,
                     uint32_t told) {
    if (!stream.send(wire::hello(port, programId, session, received, told))) {
        why = "the hello could not be sent";
        return HelloResult::Failed;
    }
    if (!awaitMessage(stream, clock, timeoutMs, reply, why)) {
        // A switch of an older build closes at a hello it cannot read.
        if (std::strcmp(why, kClosedText) == 0)
            why = "the switch closed the connection at the hello (a kvxswitch of another build? run the one built "
                  "with this program)";
        return HelloResult::Failed;
    }
    if (reply.kind == wire::Kind::Welcome) return HelloResult::Welcome;
    if (reply.kind == wire::Kind::Refused) return HelloResult::Refused;
    why = "the switch answered the hello with something else";
    return HelloResult::Failed;
}

}  // namespace kvx
