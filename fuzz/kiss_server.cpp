// Any byte streams from two KISS clients into the resident switch's KISS
// server, over a KISS backend whose one radio port is a TNC on loopback that
// this target plays. The input is a run of records: a tag byte, a length
// byte, then that many bytes. Tag bit 0 set: the bytes come from a client
// (bit 1 picks which), in one piece; clear: they are a frame the TNC hears.
// The tag's high bits move the clock on by tenths of a second before the
// server and the backend run.
//
// Checked besides memory safety: whatever the clients send, what they are
// sent is KISS data frames of radio port 1 (KISS port 0), each an AX.25
// frame a record holds; the TNC is sent no parameter frame (the settings
// do not pass them) and no data frame that is no AX.25 frame; and the
// server keeps to its client bound.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "common/kiss/kiss_codec.h"
#include "fuzz/kiss_station.h"
#include "common/platform/memory_monotonic_clock.h"
#include "switch/fronts/kiss_server/kiss_server.h"
#include "switch/link/link_frame.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

// What a client or the TNC is sent, frame by frame.
struct Checker : kvx::kiss::FrameHandler {
    explicit Checker(bool toTnc) : tnc(toTnc) {}
    void kissFrame(uint8_t command, const uint8_t* data, size_t length) override {
        check(command == 0x00);  // data, KISS port 0: no parameter frame, no other port
        check(length <= molt::ax25::kMaxRadioFrame);
        kvx::ax25::ParsedFrame f;
        check(kvx::ax25::parseFrame(data, length, f));
    }
    void kissSkipped(const kvx::kiss::SkippedBytes& skipped) override {
        check(skipped.reason == kvx::kiss::SkipReason::Unended);  // the stream is whole frames
    }
    void take(int fd) {
        uint8_t bytes[4096];
        ssize_t n;
        while ((n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT)) > 0) decoder.feed(bytes, static_cast<size_t>(n), *this);
    }
    bool tnc;
    kvx::kiss::Decoder decoder;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::Tnc tnc;
    fuzz::KissStation station(tnc);
    if (!station.up()) return 0;
    molt::MemoryMonotonicClock& clock = station.clock;
    const int radio = station.radio;

    kvx::KissServerSettings settings;
    settings.enabled = true;
    settings.maxClients = 2;
    settings.clientQueueBytes = 8192;
    settings.maxFramesQueued = 2;
    auto server = std::make_unique<kvx::KissServer>(settings, station.backend->station());
    int pairs[2][2];
    for (auto& pair : pairs) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
        ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
        server->adopt(pair[0], "fuzz");
    }
    Checker toTnc(true);
    Checker toClient[2] = {Checker(false), Checker(false)};

    while (size >= 2) {
        const uint8_t tag = data[0];
        const size_t length = data[1] < size - 2 ? data[1] : size - 2;
        const uint8_t* bytes = data + 2;
        data += 2 + length;
        size -= 2 + length;
        clock.advance(static_cast<uint64_t>(tag >> 2) * 100);
        if (tag & 1) {
            ::send(pairs[(tag >> 1) & 1][1], bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        } else {
            station.hear(bytes, length);
        }
        for (int pass = 0; pass < 2; ++pass) {
            pollfd fds[1 + kvx::kKissServerMaxClients];
            const int count = server->pollDescriptors(fds, 1 + kvx::kKissServerMaxClients);
            ::poll(fds, static_cast<nfds_t>(count), 0);
            server->serve(fds, count);
            station.backend->upkeep();
            server->pump();
        }
        check(server->clientCount() <= settings.maxClients);
        toTnc.take(radio);
        for (int i = 0; i < 2; ++i) toClient[i].take(pairs[i][1]);
    }
    server.reset();
    for (auto& pair : pairs) ::close(pair[1]);
    return 0;
}
