// Ways for one sender to wake many sleeping readers, compared: the sender's
// CPU a record for each reader, where the woken reader runs, and how long a
// record takes to reach it. One thread sends a monitor-sized message to
// each of READERS processes RATE times a second, as the resident switch
// sends a record to each terminal, and wakes them by one of these paths:
//   socket    the message on a Unix stream socket the reader polls for POLLIN
//   doorbell  the message on the socket, which the reader polls only for
//             POLLRDHUP (so the send's own wake-up finds no one), and an
//             eventfd of the reader's own written once a pass
//   flagged   as doorbell, but the eventfd written only when the reader said
//             (a word in shared memory) that it is going to sleep
//   pipe      the message on a pipe the reader polls for POLLIN
//   futex     the message on the socket, the reader asleep on a futex word
//             of its own that the sender wakes when it said it sleeps
//   ticking   the message on the socket, which the reader polls only for
//             POLLRDHUP, waking on a timer of its own every TICK_US (800)
// Usage: molt_bench_wake_paths [--readers N] [--rounds N] [--rate R]
//        [--seconds S] MODE...
// With WAKE_READERS=batch the readers run under SCHED_BATCH (a woken reader
// then does not preempt the sender); with WAKE_SLICE_US=N the sender asks
// for a time slice of N us (sched_setattr), to see what preemption costs.
// With WAKE_SENDER_LOOKS=poll (or epoll) the sender sleeps between passes
// in one poll over every reader's socket, as the switch's loop does (or in
// an epoll set made once), to see what that costs.
// Each round runs every mode with one reader and with N, in turn; a line a
// mode and round (the sender's CPU a record for each further reader, its
// involuntary switches, the share of reads on the sender's CPU, the
// readers' CPU, latency), then FIGUREs of the medians.
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "bench/bench_clock.h"

namespace {

using bench::nowNs;
using bench::threadCpuNs;

enum class Mode { Socket, Doorbell, Flagged, Pipe, Futex, Ticking };
constexpr size_t kMessage = 340;  // about a monitor record on the wire
constexpr size_t kMaxSamples = 100000;

struct Stamp {
    uint64_t k;
    uint64_t sentNs;
    int32_t cpu;  // the sender's CPU when it sent
};

struct Reader {
    std::atomic<uint32_t> sleeping{0};  // flagged, futex: "about to sleep"
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> gaps{0};
    std::atomic<uint64_t> onSenderCpu{0};
    std::atomic<uint64_t> wakes{0};
    std::atomic<uint64_t> cpuNs{0};
    std::atomic<uint64_t> measureFrom{~0ull};
    std::atomic<uint32_t> samples{0};
    std::atomic<bool> ready{false};
    uint32_t latencyUs[kMaxSamples];
};

// An eventfd write that fails leaves the reader to its one-second timeout,
// which the latency shows.
void ring(int bell) {
    const uint64_t one = 1;
    if (::write(bell, &one, sizeof one) < 0) std::perror("eventfd");
}

long futexCall(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
    return ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, 0);
}

// Takes every whole message waiting; false when the sender is gone.
bool drain(int fd, Reader& r, uint64_t& expected, uint8_t (&buffer)[64 * kMessage], size_t& held) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer + held, sizeof buffer - held);
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        held += static_cast<size_t>(n);
        size_t at = 0;
        const uint64_t now = nowNs();
        const int cpu = ::sched_getcpu();
        for (; held - at >= kMessage; at += kMessage) {
            Stamp s;
            std::memcpy(&s, buffer + at, sizeof s);
            if (expected != 0 && s.k > expected) r.gaps += s.k - expected;
            expected = s.k + 1;
            r.received.fetch_add(1, std::memory_order_relaxed);
            if (at == 0 && s.cpu == cpu) r.onSenderCpu.fetch_add(1, std::memory_order_relaxed);
            if (s.k >= r.measureFrom.load(std::memory_order_relaxed)) {
                const uint32_t i = r.samples.load(std::memory_order_relaxed);
                if (i < kMaxSamples) {
                    r.latencyUs[i] = static_cast<uint32_t>((now - s.sentNs) / 1000);
                    r.samples.store(i + 1, std::memory_order_release);
                }
            }
        }
        std::memmove(buffer, buffer + at, held - at);
        held -= at;
    }
}

struct SchedAttr {
    uint32_t size, policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime, deadline, period;
};

[[noreturn]] void reader(Mode mode, int data, int bell, Reader& r) {
    if (const char* policy = std::getenv("WAKE_READERS"); policy != nullptr && std::strcmp(policy, "batch") == 0) {
        const sched_param none{};
        if (::sched_setscheduler(0, SCHED_BATCH, &none) != 0) std::perror("SCHED_BATCH");
    }
    const char* tickUs = std::getenv("TICK_US");
    const long tick = mode == Mode::Ticking ? (tickUs != nullptr ? std::atol(tickUs) : 800) * 1000 : 1000000000L;
    const timespec timeout{tick / 1000000000L, tick % 1000000000L};
    r.ready = true;
    uint8_t buffer[64 * kMessage];
    size_t held = 0;
    uint64_t expected = 0;
    for (;;) {
        if (!drain(data, r, expected, buffer, held)) break;
        if (mode == Mode::Flagged || mode == Mode::Futex) {
            // Said before the last look, so that a message sent meanwhile
            // either is seen now or rings.
            r.sleeping.store(1, std::memory_order_seq_cst);
            const size_t before = r.received.load(std::memory_order_relaxed);
            if (!drain(data, r, expected, buffer, held)) break;
            if (r.received.load(std::memory_order_relaxed) != before) {
                r.sleeping.store(0, std::memory_order_relaxed);
                continue;
            }
        }
        if (mode == Mode::Futex) {
            const timespec second{1, 0};
            futexCall(&r.sleeping, FUTEX_WAIT, 1, &second);
            r.sleeping.store(0, std::memory_order_relaxed);
            r.wakes.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        pollfd p[2] = {{data, POLLIN, 0}, {bell, POLLIN, 0}};
        if (mode == Mode::Doorbell || mode == Mode::Flagged || mode == Mode::Ticking) p[0].events = POLLRDHUP;
        const int n = ::ppoll(p, bell >= 0 ? 2 : 1, &timeout, nullptr);
        r.wakes.fetch_add(1, std::memory_order_relaxed);
        if (n > 0 && (p[0].revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0 && mode != Mode::Socket &&
            mode != Mode::Pipe)
            break;
        uint64_t count;
        // Nothing to do when it fails: the next look reads the socket anyway.
        if (bell >= 0 && (p[1].revents & POLLIN) != 0 && ::read(bell, &count, sizeof count) < 0) continue;
        r.sleeping.store(0, std::memory_order_relaxed);
    }
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    r.cpuNs = static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
    ::_exit(0);
}

bool parseMode(const char* name, Mode& mode) {
    const struct {
        const char* name;
        Mode mode;
    } table[] = {{"socket", Mode::Socket}, {"doorbell", Mode::Doorbell}, {"flagged", Mode::Flagged},
                 {"pipe", Mode::Pipe},     {"futex", Mode::Futex},     {"ticking", Mode::Ticking}};
    for (const auto& row : table)
        if (std::strcmp(row.name, name) == 0) {
            mode = row.mode;
            return true;
        }
    return false;
}
struct Result {
    double share = 0, perRecordUs = 0, onSenderCpu = 0, wakesPerRecord = 0, readerShare = 0, medianMs = 0, p99Ms = 0;
    long involuntary = 0;
    uint64_t lost = 0;
};

Result run(Mode mode, int readers, double rate, double seconds) {
    void* memory = ::mmap(nullptr, sizeof(Reader) * static_cast<size_t>(readers), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) std::abort();
    Reader* shared = new (memory) Reader[static_cast<size_t>(readers)];
    std::vector<int> data(static_cast<size_t>(readers)), bells(static_cast<size_t>(readers), -1);
    std::vector<pid_t> children;
    for (int i = 0; i < readers; ++i) {
        int ends[2];
        if (mode == Mode::Pipe ? ::pipe2(ends, O_CLOEXEC) != 0
                               : ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            std::abort();
        // A pipe's write end is ends[1]; a socket pair's either.
        const int mine = mode == Mode::Pipe ? ends[1] : ends[0];
        const int theirs = mode == Mode::Pipe ? ends[0] : ends[1];
        const int bell = mode == Mode::Doorbell || mode == Mode::Flagged ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
        ::fcntl(mine, F_SETFL, O_NONBLOCK);
        ::fcntl(theirs, F_SETFL, O_NONBLOCK);
        const pid_t pid = ::fork();
        if (pid < 0) std::abort();
        if (pid == 0) {
            // Only its own end: another reader's, held here, would keep
            // that reader from seeing the sender go.
            ::close(mine);
            for (int j = 0; j < i; ++j) {
                ::close(data[static_cast<size_t>(j)]);
                if (bells[static_cast<size_t>(j)] >= 0) ::close(bells[static_cast<size_t>(j)]);
            }
            reader(mode, theirs, bell, shared[i]);
        }
        ::close(theirs);
        data[static_cast<size_t>(i)] = mine;
        bells[static_cast<size_t>(i)] = bell;
        children.push_back(pid);
    }
    const uint64_t readyBy = nowNs() + 10000000000ull;
    for (int i = 0; i < readers; ++i)
        while (!shared[i].ready)
            if (nowNs() > readyBy) {
                std::fprintf(stderr, "molt_bench_wake_paths: reader %d did not start within 10 s\n", i);
                std::exit(1);
            } else {
                ::usleep(1000);
            }

    if (const char* slice = std::getenv("WAKE_SLICE_US")) {
        SchedAttr a{};
        a.size = sizeof a;
        a.policy = SCHED_OTHER;
        a.runtime = static_cast<uint64_t>(std::atoll(slice)) * 1000;
        if (::syscall(SYS_sched_setattr, 0, &a, 0) != 0) std::perror("sched_setattr");
    }
    const char* looksText = std::getenv("WAKE_SENDER_LOOKS");
    const std::string looks = looksText != nullptr ? looksText : "";
    std::vector<pollfd> lookSet;
    for (int fd : data) lookSet.push_back({fd, POLLIN, 0});
    const int epoll = looks == "epoll" ? ::epoll_create1(EPOLL_CLOEXEC) : -1;
    for (int i = 0; epoll >= 0 && i < readers; ++i) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u32 = static_cast<uint32_t>(i);
        if (::epoll_ctl(epoll, EPOLL_CTL_ADD, data[static_cast<size_t>(i)], &e) != 0) std::abort();
    }
    std::vector<epoll_event> ready(static_cast<size_t>(readers));
    uint8_t message[kMessage] = {};
    uint64_t k = 1;
    // Nothing comes back from the readers: the look only costs.
    const auto sleepUntil = [&](uint64_t due) {
        for (uint64_t now = nowNs(); now < due; now = nowNs()) {
            const timespec wait{static_cast<time_t>((due - now) / 1000000000ull),
                                static_cast<long>((due - now) % 1000000000ull)};
            if (looks == "poll") {
                if (::ppoll(lookSet.data(), lookSet.size(), &wait, nullptr) < 0 && errno != EINTR) std::abort();
            } else if (epoll >= 0) {
                if (::epoll_pwait2(epoll, ready.data(), readers, &wait, nullptr) < 0 && errno != EINTR) std::abort();
            } else {
                const timespec at{static_cast<time_t>(due / 1000000000ull), static_cast<long>(due % 1000000000ull)};
                ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
            }
        }
    };
    const auto sendAll = [&] {
        Stamp s{k++, nowNs(), ::sched_getcpu()};
        std::memcpy(message, &s, sizeof s);
        for (int i = 0; i < readers; ++i) {
            const int fd = data[static_cast<size_t>(i)];
            const ssize_t n = mode == Mode::Pipe ? ::write(fd, message, sizeof message)
                                                 : ::send(fd, message, sizeof message, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n != static_cast<ssize_t>(sizeof message)) continue;  // counted by the reader as a gap
            Reader& r = shared[i];
            switch (mode) {
                case Mode::Doorbell: ring(bells[static_cast<size_t>(i)]); break;
                case Mode::Flagged:
                    if (r.sleeping.exchange(0, std::memory_order_seq_cst) != 0) ring(bells[static_cast<size_t>(i)]);
                    break;
                case Mode::Futex:
                    if (r.sleeping.exchange(0, std::memory_order_seq_cst) != 0) futexCall(&r.sleeping, FUTEX_WAKE, 1, nullptr);
                    break;
                default: break;
            }
        }
    };
    // A second of warming, then the measured run at a steady rate.
    const uint64_t warm = nowNs() + 1000000000ull;
    while (nowNs() < warm) {
        sendAll();
        ::usleep(static_cast<useconds_t>(1e6 / rate));
    }
    for (int i = 0; i < readers; ++i) shared[i].measureFrom = k;
    rusage before{};
    ::getrusage(RUSAGE_THREAD, &before);
    const uint64_t cpuStart = threadCpuNs();
    const uint64_t start = nowNs();
    const uint64_t records = static_cast<uint64_t>(seconds * rate);
    for (uint64_t sent = 0; sent < records; ++sent) {
        const uint64_t due = start + static_cast<uint64_t>(static_cast<double>(sent) * 1e9 / rate);
        sleepUntil(due);
        sendAll();
    }
    const uint64_t cpu = threadCpuNs() - cpuStart;
    const uint64_t wall = nowNs() - start;
    rusage after{};
    ::getrusage(RUSAGE_THREAD, &after);
    ::usleep(200000);
    for (int fd : data) ::close(fd);
    for (int i = 0; i < readers; ++i) {
        // A futex sleeper sees no hang-up: it is told to look again.
        shared[i].sleeping = 0;
        futexCall(&shared[i].sleeping, FUTEX_WAKE, 1, nullptr);
    }
    for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
    for (int fd : bells)
        if (fd >= 0) ::close(fd);
    if (epoll >= 0) ::close(epoll);

    std::vector<uint32_t> all;
    uint64_t received = 0, gaps = 0, onSender = 0, wakes = 0, readerCpu = 0;
    for (int i = 0; i < readers; ++i) {
        const uint32_t n = shared[i].samples.load();
        all.insert(all.end(), shared[i].latencyUs, shared[i].latencyUs + n);
        received += shared[i].received;
        gaps += shared[i].gaps;
        onSender += shared[i].onSenderCpu;
        wakes += shared[i].wakes;
        readerCpu += shared[i].cpuNs;
    }
    std::sort(all.begin(), all.end());
    const auto quantileMs = [&](double q) {
        return all.empty() ? 0.0 : all[static_cast<size_t>(q * static_cast<double>(all.size() - 1))] / 1e3;
    };
    ::munmap(memory, sizeof(Reader) * static_cast<size_t>(readers));
    Result out;
    out.share = static_cast<double>(cpu) * 100.0 / static_cast<double>(wall);
    out.perRecordUs = static_cast<double>(cpu) / 1e3 / static_cast<double>(records);
    out.involuntary = after.ru_nivcsw - before.ru_nivcsw;
    out.onSenderCpu = received != 0 ? 100.0 * static_cast<double>(onSender) / static_cast<double>(received) : 0.0;
    out.wakesPerRecord = static_cast<double>(wakes) / static_cast<double>(received != 0 ? received : 1);
    // Over the readers' whole life: the warming second, the run, the end.
    out.readerShare = static_cast<double>(readerCpu) * 100.0 / static_cast<double>(readers) /
                      (static_cast<double>(wall) + 1.2e9);
    out.medianMs = quantileMs(0.5);
    out.p99Ms = quantileMs(0.99);
    // Every reader should have had every message sent, warming included.
    const uint64_t expected = (k - 1) * static_cast<uint64_t>(readers);
    out.lost = std::max(gaps, expected > received ? expected - received : 0);
    return out;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int readers = 64, rounds = 3;
    double rate = 1000, seconds = 3;
    std::vector<std::pair<std::string, Mode>> modes;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        Mode mode;
        if (a == "--readers" && i + 1 < argc) readers = std::max(2, std::min(256, std::atoi(argv[++i])));
        else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--rate" && i + 1 < argc) rate = std::max(1.0, std::atof(argv[++i]));
        else if (a == "--seconds" && i + 1 < argc) seconds = std::max(0.5, std::atof(argv[++i]));
        else if (parseMode(a.c_str(), mode)) modes.emplace_back(a, mode);
        else {
            std::fprintf(stderr, "usage: molt_bench_wake_paths [--readers N] [--rounds N] [--rate R] [--seconds S] "
                                 "socket|doorbell|flagged|pipe|futex|ticking...\n");
            return 2;
        }
    }
    if (modes.empty()) return 2;
    // The modes take turns within a round, so that each sees the same load.
    std::vector<std::vector<double>> further(modes.size()), share(modes.size()), p99(modes.size()),
        readerShare(modes.size());
    for (int round = 1; round <= rounds; ++round)
        for (size_t m = 0; m < modes.size(); ++m) {
            const Result one = run(modes[m].second, 1, rate, seconds);
            const Result many = run(modes[m].second, readers, rate, seconds);
            const double f = (many.perRecordUs - one.perRecordUs) / (readers - 1);
            std::printf("round %d %-8s 1 reader %.2f us a record; %d readers %.2f us a record, %.2f%% of a core, "
                        "%.2f us for each further reader; %ld involuntary switches; %.0f%% of reads on the sender's "
                        "CPU; %.2f wakes a record a reader; each reader %.2f%% of a core; latency median %.3f ms "
                        "p99 %.3f ms; %llu lost\n",
                        round, modes[m].first.c_str(), one.perRecordUs, readers, many.perRecordUs, many.share, f,
                        many.involuntary, many.onSenderCpu, many.wakesPerRecord, many.readerShare, many.medianMs,
                        many.p99Ms, static_cast<unsigned long long>(one.lost + many.lost));
            std::fflush(stdout);
            further[m].push_back(f);
            share[m].push_back(many.share);
            p99[m].push_back(many.p99Ms);
            readerShare[m].push_back(many.readerShare);
        }
    for (size_t m = 0; m < modes.size(); ++m)
        std::printf("FIGURE wake path %-8s %d readers x %.0f records/s (medians of %d rounds): %.2f us of sender CPU "
                    "a record for each further reader, %.2f%% of a core, latency p99 %.3f ms, each reader %.2f%% "
                    "of a core\n",
                    modes[m].first.c_str(), readers, rate, rounds, median(further[m]), median(share[m]),
                    median(p99[m]), median(readerShare[m]));
    return 0;
}
