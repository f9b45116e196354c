// Any byte stream from an AGW client into the resident switch's AGW server,
// over a KISS backend whose one radio port is a TNC on loopback that this
// target plays. The input is a run of records: a tag byte, a length byte,
// then that many bytes. Tag bit 0 set: the bytes come from the client, in
// one piece; clear: they are a frame the TNC hears, so that links come up
// and far stations call in. The tag's high bits move the clock on by tenths
// of a second before the server and the backend run.
//
// Checked besides memory safety: whatever the client sends, what it is sent
// back is whole AGW frames, each of a kind the server answers with and no
// longer than the protocol carries; and the server keeps to its client
// bound.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "switch/fronts/agw_server/agw_server.h"
#include "common/kiss/kiss_codec.h"
#include "fuzz/kiss_station.h"
#include "common/platform/memory_monotonic_clock.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

constexpr char kAnswerKinds[] = "RXGgCDdYyKUIST";
constexpr uint32_t kLongestAnswer = 1024;

void drain(int fd) {
    uint8_t sink[4096];
    while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
}

// Whole frames off the front of what the client was sent.
void checkAnswers(uint8_t* pending, size_t& have) {
    size_t at = 0;
    while (have - at >= kvx::kAgwHeaderSize) {
        const kvx::AgwHeader h = kvx::decodeAgwHeader(pending + at);
        check(std::strchr(kAnswerKinds, h.kind) != nullptr && h.kind != '\0');
        check(h.dataLength <= kLongestAnswer);
        if (have - at < kvx::kAgwHeaderSize + h.dataLength) break;
        at += kvx::kAgwHeaderSize + h.dataLength;
    }
    std::memmove(pending, pending + at, have - at);
    have -= at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::Tnc tnc;
    fuzz::KissStation station(tnc);
    if (!station.up()) return 0;
    molt::MemoryMonotonicClock& clock = station.clock;
    const int radio = station.radio;

    kvx::AgwServerSettings settings;
    settings.enabled = true;
    settings.maxClients = 2;
    settings.clientQueueBytes = 8192;
    auto passwords = std::make_unique<kvx::AgwPasswords>();
    auto server = std::make_unique<kvx::AgwServer>(settings, *passwords, station.backend->station());
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
    server->adopt(pair[0], "fuzz");
    auto answers = std::make_unique<uint8_t[]>(64 * 1024);
    size_t have = 0;

    while (size >= 2) {
        const uint8_t tag = data[0];
        const size_t length = data[1] < size - 2 ? data[1] : size - 2;
        const uint8_t* bytes = data + 2;
        data += 2 + length;
        size -= 2 + length;
        clock.advance(static_cast<uint64_t>(tag >> 1) * 100);
        if (tag & 1) {
            ::send(pair[1], bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        } else {
            station.hear(bytes, length);
        }
        for (int pass = 0; pass < 2; ++pass) {
            pollfd fds[kvx::kAgwServerMaxDescriptors];
            const int count = server->pollDescriptors(fds, kvx::kAgwServerMaxDescriptors);
            ::poll(fds, static_cast<nfds_t>(count), 0);
            server->serve(fds, count);
            station.backend->upkeep();
            server->pump();
        }
        check(server->clientCount() <= settings.maxClients);
        drain(radio);
        const ssize_t got = ::recv(pair[1], answers.get() + have, 64 * 1024 - have, MSG_DONTWAIT);
        if (got > 0) have += static_cast<size_t>(got);
        checkAnswers(answers.get(), have);
    }
    server.reset();
    ::close(pair[1]);
    return 0;
}
