// The resident switch's KISS server under a steady channel: a stand-in TNC
// on loopback (this program) hears RATE frames a second, the switch with
// its KISS server runs the daemon's loop on its own thread, and CLIENTS KISS
// clients on loopback TCP take every frame in this thread. Prints the
// heard-to-client latency (median, p99), the frames lost and the switch's
// CPU time as a share of one core.
// Usage: molt_bench_kiss_server [RATE] [CLIENTS] [SECONDS]
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/daemon_loop.h"
#include "bench/stamped_frame.h"
#include "common/kiss/kiss_codec.h"
#include "common/platform/linux_monotonic_clock.h"
#include "common/platform/linux_tick_counter.h"
#include "switch/fronts/daemon/switch_daemon.h"
#include "switch/fronts/kiss_server/kiss_server.h"
#include "switch/link/frame_builder.h"
#include "switch/radios/kiss/kiss_factory.h"
#include "switch/station/station_switch.h"
#include "tests/support/loopback_tcp.h"

namespace {

using bench::nowNs;
using bench::Stamp;

struct Client : kvx::kiss::FrameHandler {
    void kissFrame(uint8_t, const uint8_t* data, size_t length) override {
        if (length < sizeof(Stamp)) return;
        Stamp s;
        std::memcpy(&s, data + length - sizeof s, sizeof s);
        if (expected != 0 && s.k > expected) gaps += s.k - expected;
        expected = s.k + 1;
        if (s.k >= measureFrom) latencyNs.push_back(nowNs() - s.sentNs);
        ++received;
    }
    int fd = -1;
    kvx::kiss::Decoder decoder;
    uint64_t measureFrom = ~0ull;  // the first frame measured
    uint64_t expected = 0, gaps = 0, received = 0;
    std::vector<uint64_t> latencyNs;
};

}  // namespace

int main(int argc, char** argv) {
    const double rate = argc > 1 ? std::atof(argv[1]) : 100;
    const int clientCount = argc > 2 ? std::max(1, std::min(kvx::kKissServerMaxClients, std::atoi(argv[2]))) : 16;
    const double seconds = argc > 3 ? std::atof(argv[3]) : 10;

    uint16_t tncPort = 0;
    const int tncListener = kvxtest::bindLoopback(tncPort);
    ::listen(tncListener, 1);
    molt::LinuxMonotonicClock clock;
    molt::LinuxTickCounter ticks;
    kvx::KissSettings kiss;
    kvx::parseCallsign("W1AAA", kiss.callsign);
    kvx::KissPortSettings port;
    port.tcpPort = tncPort;
    kiss.ports.push_back(port);
    auto owned = kvx::makeKissSwitch(kiss, kvx::SwitchEnvironment{ticks, clock, true});
    kvx::KissServerSettings settings;
    settings.enabled = true;
    settings.port = 0;
    settings.maxClients = clientCount;
    auto server = std::make_unique<kvx::KissServer>(settings, owned->station());
    kvx::KissServer& kissServer = *server;

    char folder[] = "/tmp/kvx-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return 1;
    kvx::DaemonOptions options;
    options.socketPath = std::string(folder) + "/7F";
    options.policy.self = ::getuid();
    options.backendName = "kiss";
    auto daemon = std::make_unique<kvx::SwitchDaemon>(std::move(owned), clock, options);
    daemon->serveKiss(std::move(server));
    std::string error;
    if (!daemon->start(error)) {
        std::fprintf(stderr, "molt_bench_kiss_server: %s\n", error.c_str());
        return 1;
    }
    const int tnc = ::accept(tncListener, nullptr, nullptr);
    if (tnc < 0) return 1;

    std::vector<Client> clients(static_cast<size_t>(clientCount));
    for (Client& c : clients)
        if ((c.fd = kvxtest::connectLoopback(kissServer.port())) < 0) return 1;

    bench::MeasuredLoop loop(*daemon);
    bench::StampedSender sender(tnc);
    auto hear = [&] { sender.hear(); };
    auto takeAll = [&](int timeoutMs) {
        std::vector<pollfd> fds;
        for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
        ::poll(fds.data(), fds.size(), timeoutMs);
        uint8_t bytes[4096];
        for (Client& c : clients) {
            ssize_t got;
            while ((got = ::recv(c.fd, bytes, sizeof bytes, MSG_DONTWAIT)) > 0)
                c.decoder.feed(bytes, static_cast<size_t>(got), c);
        }
    };
    // Until every client hears: each has been taken in by then.
    const uint64_t warmEnd = nowNs() + 5000000000ull;
    for (bool all = false; !all && nowNs() < warmEnd;) {
        hear();
        takeAll(50);
        all = std::all_of(clients.begin(), clients.end(), [](const Client& c) { return c.received > 0; });
    }
    for (Client& c : clients) c.measureFrom = sender.next();

    loop.markStart();
    const uint64_t start = nowNs();
    const uint64_t end = start + static_cast<uint64_t>(seconds * 1e9);
    uint64_t heard = 0;
    for (uint64_t now = nowNs(); now < end; now = nowNs()) {
        const uint64_t due = start + static_cast<uint64_t>(static_cast<double>(heard) * 1e9 / rate);
        if (now >= due) {
            hear();
            ++heard;
            continue;
        }
        takeAll(static_cast<int>((due - now) / 1000000));
    }
    loop.markEnd();
    const uint64_t wall = nowNs() - start;
    for (int i = 0; i < 20; ++i) takeAll(10);
    loop.stop();
    daemon->finish();
    ::rmdir(folder);

    std::vector<uint64_t> all;
    uint64_t received = 0, gaps = 0;
    for (Client& c : clients) {
        all.insert(all.end(), c.latencyNs.begin(), c.latencyNs.end());
        received += c.latencyNs.size();
        gaps += c.gaps;
        ::close(c.fd);
    }
    std::sort(all.begin(), all.end());
    const auto quantileMs = [&](double q) {
        return all.empty() ? 0.0 : static_cast<double>(all[static_cast<size_t>(q * static_cast<double>(all.size() - 1))]) / 1e6;
    };
    const uint64_t expected = heard * static_cast<uint64_t>(clientCount);
    const double cpuShare = loop.cpuNs() / static_cast<double>(wall) * 100.0;
    const double median = quantileMs(0.5), p99 = quantileMs(0.99);
    const bool met = median < 1.0 && cpuShare < 2.0 && gaps == 0 && received == expected;
    std::printf("%d KISS client(s), %.0f frames/s heard, %.1f s: %llu of %llu frames reached the clients\n", clientCount,
                rate, seconds, static_cast<unsigned long long>(received), static_cast<unsigned long long>(expected));
    std::printf("FIGURE KISS server fan-out  %d clients x %.0f frames/s: heard to client median %.3f ms, p99 %.3f ms; "
                "%llu lost; switch %.2f%% of a core (target median < 1 ms, under 2%% of a core, none lost) %s\n",
                clientCount, rate, median, p99, static_cast<unsigned long long>(gaps + (expected - std::min(expected, received))),
                cpuShare, met ? "met" : "NOT MET");
    ::close(tnc);
    ::close(tncListener);
    return 0;
}
