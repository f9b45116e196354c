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
#include "common/platform/memory_clock.h"
#include "common/platform/memory_monotonic_clock.h"
#include "switch/fronts/kiss_server/kiss_server.h"
#include "switch/link/link_frame.h"
#include "switch/radios/kiss/kiss_factory.h"
#include "switch/station/station_switch.h"
#include "tests/support/loopback_tcp.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

// The TNC's listening socket, made once for every run.
struct Tnc {
    Tnc() {
        listener = kvxtest::bindLoopback(port, SOCK_STREAM | SOCK_CLOEXEC);
        ::listen(listener, 16);
    }
    int listener = -1;
    uint16_t port = 0;
};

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
    static Tnc tnc;
    molt::MemoryClock ticks;
    molt::MemoryMonotonicClock clock;
    clock.ms = 1;
    kvx::KissSettings kiss;
    kvx::parseCallsign("W1AAA", kiss.callsign);
    kvx::KissPortSettings port;
    port.tcpPort = tnc.port;
    kiss.ports.push_back(port);
    auto backend = kvx::makeKissSwitch(kiss, kvx::SwitchEnvironment{ticks, clock, true});
    uint8_t signature[5];
    if (!backend->readSignature(kiss.interrupt, signature)) return 0;
    const int radio = ::accept4(tnc.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (radio < 0) return 0;

    kvx::KissServerSettings settings;
    settings.enabled = true;
    settings.maxClients = 2;
    settings.clientQueueBytes = 8192;
    settings.maxFramesQueued = 2;
    auto server = std::make_unique<kvx::KissServer>(settings, backend->station());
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
            uint8_t kissFrame[kvx::kiss::encodedSizeMax(255)];
            const size_t n = kvx::kiss::encodeFrame(0, bytes, length, kissFrame, sizeof kissFrame);
            if (n > 0) ::send(radio, kissFrame, n, MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        for (int pass = 0; pass < 2; ++pass) {
            pollfd fds[1 + kvx::kKissServerMaxClients];
            const int count = server->pollDescriptors(fds, 1 + kvx::kKissServerMaxClients);
            ::poll(fds, static_cast<nfds_t>(count), 0);
            server->serve(fds, count);
            backend->upkeep();
            server->pump();
        }
        check(server->clientCount() <= settings.maxClients);
        toTnc.take(radio);
        for (int i = 0; i < 2; ++i) toClient[i].take(pairs[i][1]);
    }
    server.reset();
    backend.reset();
    for (auto& pair : pairs) ::close(pair[1]);
    ::close(radio);
    return 0;
}
