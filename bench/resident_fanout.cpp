// The resident switch under a monitor flood: a backend that makes RATE
// monitor records a second for every host port, the switch on its own
// thread, and TERMINALS resident backends in this thread taking the
// records as a terminal's loop does. Prints, side by side with the same
// records fetched in-process, the record-to-fetch latency (median, p99),
// the records lost (below the queue bound there must be none) and the
// switch's CPU time per record.
// Usage: molt_bench_resident [RATE] [TERMINALS] [SECONDS]
#include <poll.h>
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
#include "switch/fronts/daemon/switch_daemon.h"
#include "switch/fronts/resident/resident_client.h"
#include "common/platform/linux_monotonic_clock.h"

namespace {

using bench::nowNs;
using bench::threadCpuNs;

// Record k of every port is due at start + k / rate; it carries k and the
// time it was made.
class FloodBackend : public molt::ResidentSwitch {
public:
    FloodBackend(double rate, uint64_t startNs) : rate_(rate), start_(startNs) {}

    bool readSignature(uint8_t, molt::SignatureOut out) override {
        std::memcpy(out.data(), "ZELKA", out.size());
        return true;
    }
    uint8_t setPortFlags(uint8_t port, uint16_t dx, uint16_t cx) override {
        if (port >= 1 && port <= 64) next_[port - 1] = due(nowNs());
        (void)dx;
        (void)cx;
        return 0;
    }
    void sendData(uint8_t, const uint8_t*, uint16_t) override {}
    uint16_t receiveData(uint8_t, uint8_t*, uint16_t) override { return 0; }
    molt::SwitchState getState(uint8_t) override { return {}; }
    void ackState(uint8_t) override {}
    void sessionRequest(uint8_t, uint16_t) override {}
    molt::SessionInfo getSessionInfo(uint8_t, molt::SessionCallsignOut) override { return {}; }
    uint16_t fetchMonitorFrame(uint8_t port, molt::MonitorRecordOut buffer) override {
        if (port < 1 || port > 64) return 0;
        const uint64_t now = nowNs();
        uint64_t& k = next_[port - 1];
        if (k >= due(now)) return 0;
        std::fill(buffer.begin(), buffer.end(), 0);
        const uint64_t made = start_ + static_cast<uint64_t>(static_cast<double>(k) * 1e9 / rate_);
        std::memcpy(buffer.data() + 5, &k, sizeof k);
        std::memcpy(buffer.data() + 13, &made, sizeof made);
        ++k;
        ++made_;
        return 21;
    }
    void f4Request(uint8_t, uint16_t) override {}
    int millisecondsToNextEvent() override {
        const uint64_t now = nowNs();
        const uint64_t next = start_ + static_cast<uint64_t>(static_cast<double>(due(now)) * 1e9 / rate_);
        return next <= now ? 0 : static_cast<int>((next - now + 999999) / 1000000);
    }
    uint64_t made() const { return made_; }

private:
    uint64_t due(uint64_t now) const { return static_cast<uint64_t>(static_cast<double>(now - start_) * rate_ / 1e9) + 1; }
    double rate_;
    uint64_t start_;
    uint64_t next_[64] = {};
    std::atomic<uint64_t> made_{0};
};

constexpr uint64_t kUnset = ~0ull;  // no record seen yet: the first sets the count going

struct Figures {
    std::vector<uint64_t> latencyNs;
    uint64_t received = 0, gaps = 0, toldLost = 0;
};

void take(molt::ResidentSwitch& from, uint8_t port, uint64_t& expected, Figures& f) {
    uint8_t record[molt::kMonitorFetchSize];
    while (from.fetchMonitorFrame(port, record) != 0) {
        const uint64_t now = nowNs();
        uint64_t k = 0, made = 0;
        std::memcpy(&k, record + 5, sizeof k);
        std::memcpy(&made, record + 13, sizeof made);
        if (expected != kUnset && k > expected) f.gaps += k - expected;
        expected = k + 1;
        f.latencyNs.push_back(now > made ? now - made : 0);
        ++f.received;
    }
    f.toldLost += from.takeLosses(port).monitorRecords;
}

double quantileMs(const Figures& f, double q) {
    return f.latencyNs.empty()
               ? 0.0
               : static_cast<double>(f.latencyNs[static_cast<size_t>(q * static_cast<double>(f.latencyNs.size() - 1))]) /
                     1e6;
}

void print(const char* name, Figures& f, double seconds, int terminals) {
    std::sort(f.latencyNs.begin(), f.latencyNs.end());
    const auto at = [&](double q) { return quantileMs(f, q); };
    std::printf("%-34s %9.3f ms %9.3f ms %10llu %8llu %8llu  (%.0f records/s per terminal)\n", name, at(0.5), at(0.99),
                static_cast<unsigned long long>(f.received), static_cast<unsigned long long>(f.gaps),
                static_cast<unsigned long long>(f.toldLost),
                static_cast<double>(f.received) / seconds / terminals);
}

}  // namespace

int main(int argc, char** argv) {
    const double rate = argc > 1 ? std::atof(argv[1]) : 2000;
    const int terminals = argc > 2 ? std::max(1, std::min(60, std::atoi(argv[2]))) : 8;
    const double seconds = argc > 3 ? std::atof(argv[3]) : 5;
    molt::LinuxMonotonicClock clock;

    // In-process: the same backend fetched directly by the loop.
    Figures direct;
    {
        FloodBackend backend(rate, nowNs());
        uint64_t expected = kUnset;
        backend.setPortFlags(1, 2, 0x80);
        const uint64_t end = nowNs() + static_cast<uint64_t>(seconds * 1e9);
        while (nowNs() < end) {
            take(backend, 1, expected, direct);
            ::poll(nullptr, 0, std::max(0, backend.millisecondsToNextEvent()));
        }
    }

    char folder[] = "/tmp/kvx-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return 1;
    kvx::DaemonOptions options;
    options.socketPath = std::string(folder) + "/7F";
    options.policy.self = ::getuid();
    options.backendName = "flood";
    auto owned = std::make_unique<FloodBackend>(rate, nowNs());
    FloodBackend& backend = *owned;
    auto daemon = std::make_unique<kvx::SwitchDaemon>(std::move(owned), clock, options);
    std::string error;
    if (!daemon->start(error)) {
        std::fprintf(stderr, "molt_bench_resident: %s\n", error.c_str());
        return 1;
    }
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> switchCpuNs{0};
    std::thread loop([&] {
        const uint64_t cpu = threadCpuNs();
        while (!stop.load() && daemon->pass(20)) {
        }
        switchCpuNs = threadCpuNs() - cpu;
    });

    kvx::ResidentSettings settings;
    settings.socket = options.socketPath;
    std::vector<std::unique_ptr<kvx::ResidentClient>> clients;
    for (int i = 0; i < terminals; ++i) {
        auto c = std::make_unique<kvx::ResidentClient>(settings, clock, "bench");
        const uint8_t port = static_cast<uint8_t>(i + 1);
        c->claimHostPort(port);
        uint8_t signature[molt::kSignatureLength];
        if (!c->readSignature(0x7F, signature)) return 1;
        c->setPortFlags(port, 2, 0x80);
        clients.push_back(std::move(c));
    }
    Figures resident;
    std::vector<uint64_t> expected(static_cast<size_t>(terminals), kUnset);
    for (int i = 0; i < terminals; ++i) take(*clients[static_cast<size_t>(i)], static_cast<uint8_t>(i + 1), expected[static_cast<size_t>(i)], resident);
    resident = Figures{};
    std::fill(expected.begin(), expected.end(), kUnset);
    const uint64_t madeBefore = backend.made();
    const uint64_t end = nowNs() + static_cast<uint64_t>(seconds * 1e9);
    while (nowNs() < end) {
        pollfd fds[64];
        int n = 0;
        for (auto& c : clients) n += c->descriptors(&fds[n].fd, 1);
        for (int i = 0; i < n; ++i) fds[i].events = POLLIN;
        ::poll(fds, static_cast<nfds_t>(n), 20);
        for (int i = 0; i < terminals; ++i)
            take(*clients[static_cast<size_t>(i)], static_cast<uint8_t>(i + 1), expected[static_cast<size_t>(i)], resident);
    }
    stop = true;
    loop.join();
    const uint64_t made = backend.made() - madeBefore;
    for (int i = 0; i < terminals; ++i) clients[static_cast<size_t>(i)]->setPortFlags(static_cast<uint8_t>(i + 1), 0, 0);
    daemon->finish();
    ::rmdir(folder);

    std::printf("%d terminal(s), %.0f records/s each, %.1f s\n", terminals, rate, seconds);
    std::printf("%-34s %12s %12s %10s %8s %8s\n", "", "median", "p99", "records", "gaps", "told");
    print("in-process (backend fetched directly)", direct, seconds, 1);
    print("through the resident switch", resident, seconds, terminals);
    std::printf("switch CPU: %.2f us per record made (%llu records for all ports)\n",
                made != 0 ? static_cast<double>(switchCpuNs.load()) / 1e3 / static_cast<double>(made) : 0.0,
                static_cast<unsigned long long>(made));
    const double median = quantileMs(resident, 0.5), p99 = quantileMs(resident, 0.99);
    const bool met = median < 1.0 && p99 < 5.0 && resident.gaps == 0;
    std::printf("FIGURE resident fan-out  %d terminals x %.0f records/s: record to fetch median %.2f ms, p99 %.2f ms "
                "(in-process %.2f / %.2f ms); %llu lost; switch %.2f us CPU a record (target median < 1 ms, "
                "p99 < 5 ms, none lost) %s\n",
                terminals, rate, median, p99, quantileMs(direct, 0.5), quantileMs(direct, 0.99),
                static_cast<unsigned long long>(resident.gaps),
                made != 0 ? static_cast<double>(switchCpuNs.load()) / 1e3 / static_cast<double>(made) : 0.0,
                met ? "met" : "NOT MET");
    return 0;
}
