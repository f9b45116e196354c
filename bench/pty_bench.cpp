// molt_bench_pty: the measurements that need a real terminal. Each runs the
// terminal (moltterm itself, or molt_bench_driver where a figure needs the
// measuring switch) on a pseudo-terminal, 80 by 25 (120 by 40 for the
// monitor pane), whose reader is this
// program, and prints its figures as lines beginning "FIGURE", each with its
// baseline run the same way where one exists.
//
//   molt_bench_pty text    DRIVER FOLDER BYTES ROUNDS
//   molt_bench_pty latency DRIVER FOLDER KEYS RECORDS
//   molt_bench_pty startup MOLTTERM FOLDER RUNS
//   molt_bench_pty idle    MOLTTERM FOLDER SECONDS
//   molt_bench_pty rss     DRIVER FOLDER SECONDS
//   molt_bench_pty resident DRIVER MOLTTERM SWITCHD FOLDER RECORDS
//
// FOLDER must hold KVXCFG.BIN (and, for moltterm, a kvxswitch.toml).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_switch.h"
#include "bench/bench_text.h"
#include "bench/pty_process.h"

namespace molt::bench {
namespace {

constexpr char kCtrlY[] = "\x19";
constexpr char kF1[] = "\x1bOP";  // as xterm sends it
// The last text of the first screen: the end of the status line.
constexpr char kFirstScreenEnd[] = "THIS 00:00";
constexpr int kStartTimeoutMs = 10000;
constexpr int kEchoTimeoutMs = 2000;
// Keys typed for the echo measurement: letters that no control sequence of
// the terminal description ends with, so an echo cannot be mistaken.
constexpr char kEchoLetters[] = "qwzxyuvk";
constexpr int kKeysPerLine = 60;
constexpr long kResidentTargetKb = 8192;
// What the resident size may move by in a session and still count as constant.
constexpr long kResidentNoiseKb = 64;
// The window of the steady rate with the monitor pane.
constexpr int kPaneRows = 40;
constexpr int kPaneColumns = 120;

struct Spread {
    double median = 0;
    double p99 = 0;
};

Spread spreadOf(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const size_t last = values.size() - 1;
    return {values[last / 2], values[std::min(last, static_cast<size_t>(static_cast<double>(last) * 0.99 + 0.5))]};
}

double median(std::vector<double> values) { return spreadOf(std::move(values)).median; }

const char* verdict(bool met) { return met ? "met" : "NOT MET"; }

bool waitForFirstScreen(PtyProcess& p) {
    if (p.readUntil(kFirstScreenEnd, 0, kStartTimeoutMs)) return true;
    std::fprintf(stderr, "molt_bench_pty: no first screen within %d ms\n", kStartTimeoutMs);
    return false;
}

// --- received text ----------------------------------------------------------

// Seconds from start to end of a program that writes into the terminal.
double runToEnd(const std::vector<std::string>& argv, const std::string& folder, uint64_t& written) {
    PtyProcess p(argv, folder);
    p.keepOutput(false);
    const int status = p.finish(600000);
    const double seconds = secondsBetween(p.startedAt(), Clock::now());
    if (status != 0) std::fprintf(stderr, "molt_bench_pty: %s ended with %d\n", argv[0].c_str(), status);
    written = p.bytesRead();
    return seconds;
}

int receivedText(const std::string& driver, const std::string& folder, uint64_t bytes, int rounds) {
    const std::string textFile = folder + "/received-text.bin";
    {
        std::ofstream out(textFile, std::ios::binary);
        TextRing text;
        uint8_t block[4096];
        for (uint64_t left = bytes; left > 0;) {
            const size_t n = left < sizeof block ? static_cast<size_t>(left) : sizeof block;
            text.fill(block, n);
            out.write(reinterpret_cast<const char*>(block), static_cast<std::streamsize>(n));
            left -= n;
        }
    }
    std::vector<double> terminalRates, catRates;
    uint64_t terminalOut = 0, catOut = 0;
    for (int r = 0; r < rounds; ++r) {
        terminalRates.push_back(static_cast<double>(bytes) /
                                runToEnd({driver, "text", std::to_string(bytes)}, folder, terminalOut));
        catRates.push_back(static_cast<double>(bytes) / runToEnd({"/bin/cat", textFile}, folder, catOut));
    }
    // The best round of each: what the machine can do when nothing else
    // gets in the way. The medians show how much did.
    const double terminal = *std::max_element(terminalRates.begin(), terminalRates.end());
    const double cat = *std::max_element(catRates.begin(), catRates.end());
    const double ratio = terminal / cat;
    std::printf("FIGURE received text      %8.2f MB/s terminal, %8.2f MB/s cat, best of %d; ratio %.2f "
                "(target >= 0.50) %s\n",
                terminal / 1e6, cat / 1e6, rounds, ratio, verdict(ratio >= 0.5));
    std::printf("FIGURE   medians          %8.2f MB/s terminal, %8.2f MB/s cat; ratio %.2f\n",
                median(terminalRates) / 1e6, median(catRates) / 1e6, median(terminalRates) / median(catRates));
    std::printf("FIGURE   terminal output  %8.2f bytes to the terminal per byte received (cat %.2f)\n",
                static_cast<double>(terminalOut) / static_cast<double>(bytes),
                static_cast<double>(catOut) / static_cast<double>(bytes));
    std::remove(textFile.c_str());
    return 0;
}

// --- latency ----------------------------------------------------------------

// Key to echo: a letter typed, then read back.
std::vector<double> echoTimes(PtyProcess& p, int keys) {
    std::vector<double> times;
    for (int i = 0; i < keys; ++i) {
        if (i % kKeysPerLine == kKeysPerLine - 1) {
            p.type("\r");  // sends the line, so the input line never fills
            p.drain(20);
            continue;
        }
        const std::string key(1, kEchoLetters[static_cast<size_t>(i) % (sizeof kEchoLetters - 1)]);
        p.forgetOutput();
        const Clock::time_point t0 = Clock::now();
        p.type(key);
        if (!p.readUntil(key, 0, kEchoTimeoutMs)) {
            std::fprintf(stderr, "molt_bench_pty: key %d not echoed\n", i);
            break;
        }
        times.push_back(secondsBetween(t0, Clock::now()));
        p.drain(2);
    }
    return times;
}

void printSpread(const char* what, const Spread& s, const Spread& baseline, const char* baselineName) {
    const bool met = s.median < 1e-3 && s.p99 < 5e-3;
    std::printf("FIGURE %-19s median %7.3f ms, p99 %7.3f ms; %s median %.3f ms, p99 %.3f ms "
                "(target < 1 ms, < 5 ms) %s\n",
                what, s.median * 1e3, s.p99 * 1e3, baselineName, baseline.median * 1e3, baseline.p99 * 1e3,
                verdict(met));
}

// Record to screen: one record at a time, made by a byte written to
// `recordPipe`, and read back as its mark on the screen.
std::vector<double> recordTimes(PtyProcess& p, int recordPipe, int records) {
    std::vector<double> times;
    for (int i = 0; i < records; ++i) {
        char mark[kMarkLength + 1];
        markText(static_cast<uint32_t>(i), mark);
        p.forgetOutput();
        const Clock::time_point t0 = Clock::now();
        (void)!write(recordPipe, "r", 1);
        if (!p.readUntil(mark, 0, kEchoTimeoutMs)) {
            std::fprintf(stderr, "molt_bench_pty: record %d not shown\n", i);
            break;
        }
        times.push_back(secondsBetween(t0, Clock::now()));
        p.drain(2);
    }
    return times;
}

// The same in-process: the driver's own measuring switch makes the records.
bool inProcessRecordTimes(const std::string& driver, const std::string& folder, int records,
                          std::vector<double>& times) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    bool started = false;
    {
        PtyProcess p({driver, "records", "3"}, folder, pipeFds[0]);
        close(pipeFds[0]);
        started = waitForFirstScreen(p);
        if (started) {
            p.drain(300);
            times = recordTimes(p, pipeFds[1], records);
            p.type(kCtrlY);
            p.finish(5000);
        }
    }
    close(pipeFds[1]);
    return started;
}

int latency(const std::string& driver, const std::string& folder, int keys, int records) {
    // The floor: the same keys echoed by cat on a raw terminal.
    Spread floor;
    {
        PtyProcess p({"/bin/sh", "-c", "stty raw -echo; echo ready; exec cat"}, folder);
        p.readUntil("ready", 0, kStartTimeoutMs);
        p.drain(100);
        floor = spreadOf(echoTimes(p, keys));
        p.type("\x04");
    }
    Spread echo;
    {
        PtyProcess p({driver, "idle"}, folder);
        if (!waitForFirstScreen(p)) return 1;
        p.drain(300);
        echo = spreadOf(echoTimes(p, keys));
        p.type(kCtrlY);
        p.finish(5000);
    }
    printSpread("key to echo", echo, floor, "cat");

    std::vector<double> times;
    if (!inProcessRecordTimes(driver, folder, records, times)) return 1;
    printSpread("record to screen", spreadOf(times), floor, "key echo by cat");
    return 0;
}

// --- record to screen through the resident switch ------------------------------

// The records `latency` measures, twice in one run: made by the measuring
// switch inside the terminal's own program (DRIVER), and made by it inside
// the resident switch's daemon (SWITCHD) and pushed over the daemon's socket
// to the real moltterm on host port 1, which monitors them.
int residentLatency(const std::string& driver, const std::string& moltterm, const std::string& switchd,
                    const std::string& folder, int records) {
    std::vector<double> inProcess;
    if (!inProcessRecordTimes(driver, folder, records, inProcess)) return 1;

    // The terminal's own folder: KVXCFG.BIN for the interrupt, and settings
    // that name the daemon's socket.
    const std::string here = folder + "/resident";
    const std::string socket = here + "/run/7F";
    const std::string settings = here + "/kvxswitch.toml";
    if (mkdir(here.c_str(), 0700) != 0 && errno != EEXIST) return 1;
    {
        std::ifstream config(folder + "/KVXCFG.BIN", std::ios::binary);
        std::ofstream(here + "/KVXCFG.BIN", std::ios::binary) << config.rdbuf();
        std::ofstream(settings) << "backend = \"resident\"\n[resident]\nsocket = \"" << socket << "\"\n";
    }
    setenv("KVX_SWITCH_CONFIG", settings.c_str(), 1);
    int switchPipe[2];
    if (pipe(switchPipe) != 0) return 1;
    PtyProcess daemon({switchd, socket, "3"}, here, switchPipe[0]);
    close(switchPipe[0]);
    if (!daemon.readUntil("host ports 1-", 0, kStartTimeoutMs)) {
        std::fprintf(stderr, "molt_bench_pty: the switch did not start: %s\n", daemon.output().c_str());
        return 1;
    }
    std::vector<double> resident;
    uint64_t switchNs = 0;
    {
        PtyProcess p({moltterm, "1"}, here);
        if (!waitForFirstScreen(p)) return 1;
        p.type(kF1);  // the monitor on
        p.drain(300);
        const uint64_t cpu0 = daemon.cpuNanoseconds();
        resident = recordTimes(p, switchPipe[1], records);
        switchNs = daemon.cpuNanoseconds() - cpu0;
        p.type(kCtrlY);
        p.finish(5000);
    }
    close(switchPipe[1]);
    kill(daemon.pid(), SIGTERM);
    const int stopped = daemon.finish(5000);
    if (resident.size() != static_cast<size_t>(records) || inProcess.size() != static_cast<size_t>(records)) {
        std::fprintf(stderr, "molt_bench_pty: %zu records shown through the switch and %zu in-process, of %d\n",
                     resident.size(), inProcess.size(), records);
        return 1;
    }
    if (stopped != 0) std::fprintf(stderr, "molt_bench_pty: the switch ended with %d at SIGTERM\n", stopped);
    const Spread r = spreadOf(resident), d = spreadOf(inProcess);
    std::printf(
        "FIGURE record to screen, resident switch  median %7.3f ms, p99 %7.3f ms; in-process median %.3f ms, "
        "p99 %.3f ms; switch %.1f us CPU a record, each a wake-up of its own (%d one at a time; "
        "target < 1 ms, < 5 ms) %s\n",
        r.median * 1e3, r.p99 * 1e3, d.median * 1e3, d.p99 * 1e3,
        static_cast<double>(switchNs) / 1e3 / static_cast<double>(records), records,
        verdict(r.median < 1e-3 && r.p99 < 5e-3));
    return 0;
}

// --- start-up -----------------------------------------------------------------

int startUp(const std::string& moltterm, const std::string& folder, int runs) {
    std::vector<double> times;
    std::string firstScreen;
    long peak = 0;
    for (int r = 0; r < runs; ++r) {
        PtyProcess p({moltterm, "1"}, folder);
        if (!waitForFirstScreen(p)) return 1;
        times.push_back(secondsBetween(p.startedAt(), Clock::now()));
        if (firstScreen.empty()) {
            const std::string& out = p.output();
            firstScreen = out.substr(0, out.find(kFirstScreenEnd) + sizeof kFirstScreenEnd - 1);
        }
        peak = std::max(peak, p.statusKb("VmHWM"));
        p.type(kCtrlY);
        p.finish(5000);
    }
    const std::string screenFile = folder + "/first-screen.bin";
    std::ofstream(screenFile, std::ios::binary) << firstScreen;
    std::vector<double> baseline;
    for (int r = 0; r < runs; ++r) {
        PtyProcess p({"/bin/cat", screenFile}, folder);
        p.readUntil(kFirstScreenEnd, 0, kStartTimeoutMs);
        baseline.push_back(secondsBetween(p.startedAt(), Clock::now()));
        p.finish(5000);
    }
    std::remove(screenFile.c_str());
    const double t = median(times), b = median(baseline);
    std::printf("FIGURE start-up           %7.2f ms to the first complete screen; cat of the same %zu bytes "
                "%.2f ms, ratio %.1f (target < 20 ms) %s\n",
                t * 1e3, firstScreen.size(), b * 1e3, t / b, verdict(t < 0.020));
    std::printf("FIGURE   resident at start %6ld KiB peak (moltterm on the simulator)\n", peak);
    return 0;
}

// --- idle -------------------------------------------------------------------

int idle(const std::string& moltterm, const std::string& folder, int seconds) {
    PtyProcess p({moltterm, "1"}, folder);
    if (!waitForFirstScreen(p)) return 1;
    p.drain(2000);
    const uint64_t cpu0 = p.cpuNanoseconds();
    const long ticks0 = p.cpuTicks();
    const long switches0 = p.statusKb("voluntary_ctxt_switches");
    const Clock::time_point t0 = Clock::now();
    p.drain(seconds * 1000);
    const double wall = secondsBetween(t0, Clock::now());
    const uint64_t cpu1 = p.cpuNanoseconds();
    const long ticks1 = p.cpuTicks();
    const long switches1 = p.statusKb("voluntary_ctxt_switches");
    const long resident = p.statusKb("VmHWM");
    p.type(kCtrlY);
    p.finish(5000);
    const double share = static_cast<double>(cpu1 - cpu0) / 1e9 / wall * 100;
    const double tickShare = static_cast<double>(ticks1 - ticks0) / static_cast<double>(sysconf(_SC_CLK_TCK)) / wall * 100;
    std::printf("FIGURE idle CPU           %7.4f %% of one core over %.0f s (utime+stime %.3f %%), "
                "%.1f wake-ups a second (target < 0.1 %%) %s\n",
                share, wall, tickShare, static_cast<double>(switches1 - switches0) / wall, verdict(share < 0.1));
    std::printf("FIGURE   resident idle    %6ld KiB peak\n", resident);
    return 0;
}

// --- resident memory in a busy session ----------------------------------------

int residentMemory(const std::string& driver, const std::string& folder, int seconds) {
    // The log of the busy session goes nowhere, however much it writes.
    const std::string logName = folder + "/MOLTLOG.1";
    std::remove(logName.c_str());
    if (symlink("/dev/null", logName.c_str()) != 0) std::perror("molt_bench_pty: symlink");
    PtyProcess p({driver, "busy", std::to_string(seconds + 30)}, folder);
    if (!waitForFirstScreen(p)) return 1;
    p.keepOutput(false);
    p.forgetOutput();
    const Clock::time_point t0 = Clock::now();
    long early = -1, last = -1, least = -1;
    const int earlyAt = std::max(1, seconds / 10);
    for (int s = 1; s <= seconds; ++s) {
        p.drain(static_cast<int>(1000 * s - 1000 * secondsBetween(t0, Clock::now())));
        last = p.statusKb("VmRSS");
        if (s == earlyAt) early = last;
        if (least < 0 || last < least) least = last;
    }
    const long peak = p.statusKb("VmHWM");
    const double wall = secondsBetween(t0, Clock::now());
    const uint64_t written = p.bytesRead();
    p.type(kCtrlY);
    p.finish(10000);
    std::remove(logName.c_str());
    std::printf("FIGURE resident, busy     %6ld KiB peak over %.0f s; %ld KiB at %d s, %ld KiB at the end, "
                "growth %ld KiB (target < 8192 KiB, constant) %s\n",
                peak, wall, early, earlyAt, last, last - early,
                verdict(peak < kResidentTargetKb && last - early <= kResidentNoiseKb));
    std::printf("FIGURE   busy output      %7.2f MB/s written to the terminal\n",
                static_cast<double>(written) / wall / 1e6);
    return 0;
}

// --- a steady rate of monitor records -----------------------------------------

// The driver in `mode` ("records": the terminal program, "pane": the same in
// a window of 120 by 40, where the records go to the monitor pane, "relay":
// the bare reference) given `rate` records a second for `seconds`, each byte
// on the pipe a record. Prints one line of raw figures: the program's CPU, the bytes
// it wrote to the terminal a second, and the time from each record sent to
// its mark on the screen; writes what it wrote to `saved`, and the offset at
// the end of each read to `saved`.ends, for the count of changed cells.
int steadyRate(const std::string& driver, const std::string& folder, int rate, int seconds, const std::string& mode,
               const std::string& saved) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return 1;
    const bool pane = mode == "pane";
    PtyProcess p({driver, pane ? "records" : mode, "3"}, folder, pipeFds[0], pane ? kPaneRows : 25,
                 pane ? kPaneColumns : 80);
    close(pipeFds[0]);
    if (mode != "relay") {
        if (!waitForFirstScreen(p)) return 1;
    }
    p.drain(300);
    p.forgetOutput();
    const int total = rate * seconds;
    std::vector<double> sentAt(static_cast<size_t>(total));
    std::vector<double> latencies;
    latencies.reserve(static_cast<size_t>(total));
    std::vector<size_t> ends;
    std::vector<bool> seen(static_cast<size_t>(total));
    size_t scanFrom = 0;
    const uint64_t bytes0 = p.bytesRead();
    const uint64_t cpu0 = p.cpuNanoseconds();
    const Clock::time_point t0 = Clock::now();
    const auto period = std::chrono::nanoseconds(1'000'000'000 / rate);
    int sent = 0;
    int found = 0;
    auto look = [&] {
        if (ends.empty() || ends.back() != p.output().size()) ends.push_back(p.output().size());
        const double now = secondsBetween(t0, Clock::now());
        // Every record's mark is its own and says which record it is: each
        // whole mark in what came since the last look is read back to its
        // record, which counts the first time its mark shows. A mark the
        // terminal wrote in pieces, or one that scrolled away before the
        // screen was brought up to date, is never found and not counted, and
        // the records after it still are.
        const std::string& out = p.output();
        for (; scanFrom + kMarkLength <= out.size(); ++scanFrom) {
            const int64_t serial = markSerial(out.data() + scanFrom);
            if (serial < 0 || serial >= sent || seen[static_cast<size_t>(serial)]) continue;
            seen[static_cast<size_t>(serial)] = true;
            latencies.push_back(now - sentAt[static_cast<size_t>(serial)]);
            found += 1;
        }
    };
    for (int i = 0; i < total; ++i) {
        const Clock::time_point due = t0 + period * i;
        while (Clock::now() < due) {
            p.readSomeUntil(due);
            look();
        }
        sentAt[static_cast<size_t>(i)] = secondsBetween(t0, Clock::now());
        (void)!write(pipeFds[1], "r", 1);
        ++sent;
    }
    const Clock::time_point last = Clock::now() + std::chrono::milliseconds(500);
    while (Clock::now() < last && found < total) {
        p.readSomeUntil(last);
        look();
    }
    const double wall = secondsBetween(t0, Clock::now());
    const uint64_t cpu = p.cpuNanoseconds() - cpu0;
    const uint64_t written = p.bytesRead() - bytes0;
    {
        std::FILE* f = std::fopen(saved.c_str(), "wb");
        std::FILE* e = std::fopen((saved + ".ends").c_str(), "w");
        if (f == nullptr || e == nullptr) return 1;
        std::fwrite(p.output().data(), 1, p.output().size(), f);
        for (size_t end : ends) std::fprintf(e, "%zu\n", end);
        std::fclose(f);
        std::fclose(e);
    }
    if (mode != "relay") p.type(kCtrlY);
    close(pipeFds[1]);
    p.finish(5000);
    const Spread s = spreadOf(latencies);
    std::printf("RATE %s %.3f %.0f %.4f %.4f %d %d\n", mode.c_str(), 100.0 * static_cast<double>(cpu) / 1e9 / wall,
                static_cast<double>(written) / wall, s.median * 1e3, s.p99 * 1e3, found, total);
    return 0;
}

int usage() {
    std::fputs("usage: molt_bench_pty text DRIVER FOLDER BYTES ROUNDS | latency DRIVER FOLDER KEYS RECORDS |\n"
               "       startup MOLTTERM FOLDER RUNS | idle MOLTTERM FOLDER SECONDS | rss DRIVER FOLDER SECONDS |\n"
               "       rate DRIVER FOLDER RECORDS_PER_SECOND SECONDS records|pane|relay SAVED_OUTPUT |\n"
               "       resident DRIVER MOLTTERM SWITCHD FOLDER RECORDS\n",
               stderr);
    return 2;
}

}  // namespace
}  // namespace molt::bench

int main(int argc, char** argv) {
    using namespace molt::bench;
    if (argc < 5) return usage();
    const std::string what = argv[1], program = argv[2], folder = argv[3];
    const long a = std::atol(argv[4]);
    const long b = argc > 5 ? std::atol(argv[5]) : 0;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (what == "text" && argc == 6) return receivedText(program, folder, static_cast<uint64_t>(a), static_cast<int>(b));
    if (what == "latency" && argc == 6) return latency(program, folder, static_cast<int>(a), static_cast<int>(b));
    if (what == "startup") return startUp(program, folder, static_cast<int>(a));
    if (what == "idle") return idle(program, folder, static_cast<int>(a));
    if (what == "rate" && argc == 8)
        return steadyRate(program, folder, static_cast<int>(a), static_cast<int>(b), argv[6], argv[7]);
    if (what == "rss") return residentMemory(program, folder, static_cast<int>(a));
    if (what == "resident" && argc == 7)
        return residentLatency(program, argv[3], argv[4], argv[5], std::atoi(argv[6]));
    return usage();
}
