// The resident switch's fan-out to terminals on real sockets: a stand-in TNC
// on loopback (this program) hears RATE frames a second on a KISS station,
// the switch runs the daemon's loop on a thread of this program, and
// TERMINALS processes of their own each hold a host port through the
// terminal's client and read it as moltterm's loop does (sleep in poll until
// the socket or the next event, then one pass after another while anything
// waits, one monitor record a pass). Prints the record-to-fetch latency over
// every terminal (median, p99), the records lost, and the switch thread's
// CPU: as a share of a core, and per record heard.
// Usage: molt_bench_resident_sockets [RATE] [TERMINALS] [SECONDS]
// With TICK_US=N the terminals wait another way, to measure it: while
// records come they poll the socket only for a hang-up (so the switch's
// send wakes no one) and wake on their own timer every N us; after two
// looks that found nothing they wait for the socket again.
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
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
#include "common/monitor/monitor_record.h"
#include "common/platform/linux_monotonic_clock.h"
#include "common/platform/linux_tick_counter.h"
#include "switch/fronts/daemon/switch_daemon.h"
#include "switch/fronts/resident/resident_client.h"
#include "switch/link/frame_builder.h"
#include "switch/radios/kiss/kiss_factory.h"
#include "switch/station/station_switch.h"
#include "tests/support/loopback_tcp.h"

namespace {

using bench::nowNs;
using bench::Stamp;

// What one terminal process found, in memory shared with this one.
constexpr size_t kMaxSamples = 200000;
struct Seen {
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> gaps{0};
    std::atomic<uint64_t> told{0};
    std::atomic<uint64_t> measureFrom{~0ull};  // set by this program once all are in
    std::atomic<uint32_t> samples{0};
    std::atomic<uint64_t> cpuNs{0};  // the terminal's own, at its end
    std::atomic<bool> ready{false};
    uint32_t latencyUs[kMaxSamples];
};

// A terminal: the client on host port `port`, read as moltterm's loop reads
// it, until `stop`.
[[noreturn]] void terminal(const std::string& socket, uint8_t port, Seen& seen, const std::atomic<bool>& stop) {
    molt::LinuxMonotonicClock clock;
    kvx::ResidentSettings settings;
    settings.socket = socket;
    kvx::ResidentClient client(settings, clock, "bench");
    client.claimHostPort(port);
    uint8_t signature[molt::kSignatureLength];
    if (!client.readSignature(0x7F, signature)) ::_exit(1);
    client.setPortFlags(port, 2, 0x80);
    client.setPortFlags(port, 2, 0x80);
    seen.ready = true;
    uint8_t record[molt::kMonitorFetchSize], text[molt::kSwitchBufferSize];
    uint64_t expected = 0;
    const char* tickText = std::getenv("TICK_US");
    const long tickNs = tickText != nullptr ? std::atol(tickText) * 1000 : 0;
    int emptyLooks = 2;  // ticking only once records come
    while (!stop.load(std::memory_order_relaxed)) {
        if (!client.deliveryPending()) {
            pollfd p{-1, POLLIN, 0};
            const int n = client.descriptors(&p.fd, 1);
            const int next = client.millisecondsToNextEvent();
            long waitNs = (next >= 0 && next < 1000 ? next : 1000) * 1000000L;
            if (tickNs > 0 && emptyLooks < 2) {
                p.events = POLLRDHUP;
                waitNs = std::min(waitNs, tickNs);
            }
            const timespec wait{waitNs / 1000000000L, waitNs % 1000000000L};
            ::ppoll(&p, static_cast<nfds_t>(n), &wait, nullptr);
            emptyLooks = client.deliveryPending() ? 0 : emptyLooks + 1;
        }
        while (client.receiveData(port, text, sizeof text) != 0) {
        }
        client.dataTaken(port, client.dataMark(port));
        if (client.fetchMonitorFrame(port, record) == 0) continue;
        const uint16_t length = molt::readLittle16(record + molt::record::kLength);
        if (length < sizeof(Stamp) || length > molt::kMonitorCopySize) continue;
        Stamp s;
        std::memcpy(&s, record + length - sizeof s, sizeof s);
        const uint64_t now = nowNs();
        if (expected != 0 && s.k > expected) seen.gaps += s.k - expected;
        expected = s.k + 1;
        seen.received.fetch_add(1, std::memory_order_relaxed);
        if (s.k >= seen.measureFrom.load(std::memory_order_relaxed)) {
            const uint32_t i = seen.samples.load(std::memory_order_relaxed);
            if (i < kMaxSamples) {
                seen.latencyUs[i] = static_cast<uint32_t>((now - s.sentNs) / 1000);
                seen.samples.store(i + 1, std::memory_order_release);
            }
        }
        seen.told += client.takeLosses(port).monitorRecords;
    }
    client.setPortFlags(port, 0, 0);
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    seen.cpuNs = static_cast<uint64_t>(cpu.tv_sec) * 1000000000ull + static_cast<uint64_t>(cpu.tv_nsec);
    ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    const double rate = argc > 1 ? std::atof(argv[1]) : 1000;
    const int terminals = argc > 2 ? std::max(1, std::min(64, std::atoi(argv[2]))) : 64;
    const double seconds = argc > 3 ? std::atof(argv[3]) : 10;

    uint16_t tncPort = 0;
    const int tncListener = kvxtest::bindLoopback(tncPort);
    ::listen(tncListener, 1);
    molt::LinuxMonotonicClock clock;
    molt::LinuxTickCounter ticks;
    kvx::KissSettings kiss;
    kvx::parseCallsign("W1AAA", kiss.callsign);
    kvx::KissPortSettings radio;
    radio.tcpPort = tncPort;
    kiss.ports.push_back(radio);
    auto owned = kvx::makeKissSwitch(kiss, kvx::SwitchEnvironment{ticks, clock, true});

    char folder[] = "/tmp/kvx-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return 1;
    kvx::DaemonOptions options;
    options.socketPath = std::string(folder) + "/7F";
    options.policy.self = ::getuid();
    options.backendName = "kiss";
    auto daemon = std::make_unique<kvx::SwitchDaemon>(std::move(owned), clock, options);
    std::string error;
    if (!daemon->start(error)) {
        std::fprintf(stderr, "molt_bench_resident_sockets: %s\n", error.c_str());
        return 1;
    }
    const int tnc = ::accept(tncListener, nullptr, nullptr);
    if (tnc < 0) return 1;

    // The terminals' figures, and the word to stop, shared with them; they
    // are forked before this program has a second thread.
    const size_t shared = sizeof(Seen) * static_cast<size_t>(terminals) + 64;
    void* memory = ::mmap(nullptr, shared, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return 1;
    auto* stop = new (memory) std::atomic<bool>(false);
    Seen* seen = new (static_cast<uint8_t*>(memory) + 64) Seen[static_cast<size_t>(terminals)];
    std::vector<pid_t> children;
    const uint64_t bornNs = nowNs();
    for (int i = 0; i < terminals; ++i) {
        const pid_t pid = ::fork();
        if (pid < 0) return 1;
        if (pid == 0) terminal(options.socketPath, static_cast<uint8_t>(i + 1), seen[i], *stop);
        children.push_back(pid);
    }

    bench::MeasuredLoop loop(*daemon);
    bench::StampedSender sender(tnc);
    auto hear = [&] { sender.hear(); };
    // Until every terminal is in and has heard.
    const uint64_t warmEnd = nowNs() + 20000000000ull;
    for (bool all = false; !all && nowNs() < warmEnd;) {
        hear();
        ::usleep(20000);
        all = true;
        for (int i = 0; i < terminals; ++i) all = all && seen[i].ready && seen[i].received > 0;
    }
    for (int i = 0; i < terminals; ++i) seen[i].measureFrom = sender.next();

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
        const uint64_t wait = (due - now) / 1000;
        ::usleep(static_cast<useconds_t>(std::min<uint64_t>(wait, 1000)));
    }
    loop.markEnd();
    const uint64_t wall = nowNs() - start;
    ::usleep(300000);  // the last records reach every terminal
    *stop = true;
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    const uint64_t lifeNs = nowNs() - bornNs;
    loop.stop();
    daemon->finish();
    ::rmdir(folder);

    std::vector<uint32_t> all;
    uint64_t received = 0, gaps = 0, told = 0, terminalCpuNs = 0;
    for (int i = 0; i < terminals; ++i) {
        const uint32_t n = seen[i].samples.load();
        all.insert(all.end(), seen[i].latencyUs, seen[i].latencyUs + n);
        received += n;
        gaps += seen[i].gaps;
        told += seen[i].told;
        terminalCpuNs += seen[i].cpuNs;
    }
    std::sort(all.begin(), all.end());
    const auto quantileMs = [&](double q) {
        return all.empty() ? 0.0 : static_cast<double>(all[static_cast<size_t>(q * static_cast<double>(all.size() - 1))]) / 1e3;
    };
    const uint64_t expected = heard * static_cast<uint64_t>(terminals);
    const double cpuNs = loop.cpuNs();
    const double share = cpuNs / static_cast<double>(wall) * 100.0;
    const double perRecordUs = heard != 0 ? cpuNs / 1e3 / static_cast<double>(heard) : 0.0;
    std::printf("SOCKETS terminals %d rate %.0f seconds %.1f: median %.3f ms p99 %.3f ms, %llu of %llu records, "
                "%llu lost (%llu told), switch %.2f%% of a core, %.2f us a record heard; each terminal %.2f%% of a "
                "core over its life\n",
                terminals, rate, seconds, quantileMs(0.5), quantileMs(0.99), static_cast<unsigned long long>(received),
                static_cast<unsigned long long>(expected), static_cast<unsigned long long>(gaps + (expected - std::min(expected, received))),
                static_cast<unsigned long long>(told), share, perRecordUs,
                static_cast<double>(terminalCpuNs) * 100.0 / static_cast<double>(terminals) / static_cast<double>(lifeNs));
    return 0;
}
