// Any byte stream a program sends the resident switch over its socket: the
// switch runs a quiet simulator, a well-behaved program holds host port 2,
// and the input comes from a second program, in pieces whose size the first
// byte sets, with the switch's passes between them and the clock moving on.
//
// Checked besides memory safety: everything the switch sends either program
// decodes as a program reads it (nothing malformed ever leaves the switch),
// and the well-behaved program is never dropped, whatever the other sends.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "switch/fronts/daemon/switch_daemon.h"
#include "common/format/byte_order.h"
#include "switch/fronts/resident/wire.h"
#include "switch/radios/sim/sim_factory.h"
#include "switch/station/station_switch.h"
#include "common/platform/memory_clock.h"
#include "common/platform/memory_monotonic_clock.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

// Reads what the switch sent one program and checks every whole message.
struct Reader {
    int fd;
    uint8_t buffer[4 * kvx::wire::kMaxMessage] = {};
    size_t size = 0;
    bool closed = false;

    void drain() {
        for (;;) {
            const ssize_t n = ::recv(fd, buffer + size, sizeof buffer - size, MSG_DONTWAIT);
            if (n == 0) closed = true;
            if (n <= 0) return;
            size += static_cast<size_t>(n);
            for (;;) {
                auto m = std::make_unique<kvx::wire::Message>();
                size_t used = 0;
                const char* why = nullptr;
                kvx::wire::Decoded d = kvx::wire::decode(kvx::wire::Reader::Program, buffer, size, *m, used, why);
                if (d == kvx::wire::Decoded::Malformed && why == kvx::wire::kOtherVersion) {
                    // A refusal to a program of another version goes in that
                    // version; its body must still read as one of ours.
                    check(buffer[3] == static_cast<uint8_t>(kvx::wire::Kind::Refused));
                    uint8_t ours[kvx::wire::kMaxMessage];
                    const size_t total = std::min<size_t>(molt::readLittle16(buffer), sizeof ours);
                    if (size < total) break;
                    std::memcpy(ours, buffer, total);
                    ours[2] = kvx::wire::kVersion;
                    d = kvx::wire::decode(kvx::wire::Reader::Program, ours, total, *m, used, why);
                }
                check(d != kvx::wire::Decoded::Malformed);
                if (d == kvx::wire::Decoded::NeedMore) break;
                std::memmove(buffer, buffer + used, size - used);
                size -= used;
            }
        }
    }
};

void sendAll(int fd, const uint8_t* data, size_t size) {
    while (size != 0) {
        const ssize_t n = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) return;  // the switch has dropped this one, or is full
        data += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t piece = 1 + static_cast<size_t>(data[0]) * 2;
    ++data;
    --size;

    molt::MemoryClock ticks;
    ticks.ticks = 1000;
    molt::MemoryMonotonicClock clock;
    kvx::SimSettings sim;
    sim.monitorRate = 0;
    sim.replyDelayMs = 0;
    sim.replyJitterMs = 0;
    kvx::Callsign station;
    kvx::parseCallsign("N0CALL", station);
    kvx::DaemonOptions options;
    options.policy.self = ::getuid();
    options.backendName = "sim";
    // A fresh switch for every input, made in the same memory each time: its
    // megabytes of fixed queues are then not mapped and faulted in again.
    alignas(kvx::SwitchDaemon) static unsigned char place[sizeof(kvx::SwitchDaemon)];
    auto* daemon = new (place) kvx::SwitchDaemon(
        kvx::makeSimSwitch(0x7F, station, sim, kvx::SwitchEnvironment{ticks, clock}), clock, options);

    int good[2], fuzzed[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, good) == 0);
    check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fuzzed) == 0);
    daemon->adopt(good[0]);
    daemon->adopt(fuzzed[0]);
    Reader goodReader{good[1]}, fuzzedReader{fuzzed[1]};

    uint8_t hello[kvx::wire::kMaxMessage];
    const size_t helloSize = kvx::wire::encode(kvx::wire::hello(2, "good"), hello, sizeof hello);
    sendAll(good[1], hello, helloSize);

    for (size_t at = 0; at < size; at += piece) {
        sendAll(fuzzed[1], data + at, size - at < piece ? size - at : piece);
        daemon->pass(0);
        ticks.ticks += 3;
        clock.advance(150);
        goodReader.drain();
        fuzzedReader.drain();
    }
    ::shutdown(fuzzed[1], SHUT_WR);
    for (int i = 0; i < 4; ++i) {
        daemon->pass(0);
        goodReader.drain();
        fuzzedReader.drain();
    }
    check(!goodReader.closed);
    daemon->~SwitchDaemon();
    ::close(good[1]);
    ::close(fuzzed[1]);
    return 0;
}
