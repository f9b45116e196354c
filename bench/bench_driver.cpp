// molt_bench_driver: the terminal's own program, wired to the Linux platform
// services exactly as moltterm wires them, but over the measuring switch.
//
//   molt_bench_driver idle              nothing but the clock; Ctrl-Y ends
//   molt_bench_driver text BYTES        350 bytes of text waiting at every
//                                       request until BYTES were delivered;
//                                       then the program ends by itself
//   molt_bench_driver records FD        monitor on; one record for each byte
//                                       that arrives on descriptor FD
//   molt_bench_driver relay FD          the reference: no terminal program, one
//                                       write of a record's mark and a line end
//                                       for each byte on FD, until FD ends
//   molt_bench_driver busy SECONDS      text and monitor records at every
//                                       request, monitor and logging on; ends
//                                       after SECONDS or at Ctrl-Y
//
// Run it in a folder holding KVXCFG.BIN; it takes host port 1.
// MOLT_BENCH_QUIET_US and MOLT_BENCH_UPDATE_US, when set, are the video's
// quiet time and update interval in microseconds instead of the terminal's
// own, for measuring their trade-off.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bench/bench_switch.h"
#include "terminal/platform/linux_dos.h"
#include "terminal/platform/linux_keyboard.h"
#include "common/platform/linux_monotonic_clock.h"
#include "terminal/platform/linux_terminal.h"
#include "common/platform/linux_tick_counter.h"
#include "terminal/platform/linux_time_slice.h"
#include "terminal/platform/linux_video.h"
#include "terminal/startup/program.h"

namespace {

constexpr int kUsageExit = 2;
constexpr int kPassesBetweenClockLooks = 256;

int usage() {
    std::fputs("usage: molt_bench_driver idle | text BYTES | records FD | relay FD | busy SECONDS\n", stderr);
    return kUsageExit;
}

// What the least program that shows each record as it comes does.
int relay(int fd) {
    uint8_t bytes[256];
    char line[molt::bench::kMarkLength + 3];
    uint32_t serial = 0;
    for (;;) {
        const ssize_t n = read(fd, bytes, sizeof bytes);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            std::perror("molt_bench_driver: relay");
            return 1;
        }
        for (ssize_t i = 0; i < n; ++i) {
            char mark[molt::bench::kMarkLength + 1];
            molt::bench::markText(serial++, mark);
            std::memcpy(line, mark, molt::bench::kMarkLength);
            std::memcpy(line + molt::bench::kMarkLength, "\r\n", 2);
            if (write(STDOUT_FILENO, line, molt::bench::kMarkLength + 2) < 0) return 1;
        }
    }
}

enum class Mode { Idle, Text, Records, Busy };

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    Mode mode;
    long long value = 0;
    if (std::strcmp(argv[1], "idle") == 0) {
        mode = Mode::Idle;
    } else {
        if (argc < 3) return usage();
        value = std::atoll(argv[2]);
        if (std::strcmp(argv[1], "relay") == 0) return relay(static_cast<int>(value));
        if (std::strcmp(argv[1], "text") == 0 && value > 0)
            mode = Mode::Text;
        else if (std::strcmp(argv[1], "records") == 0 && value >= 0)
            mode = Mode::Records;
        else if (std::strcmp(argv[1], "busy") == 0 && value > 0)
            mode = Mode::Busy;
        else
            return usage();
    }

    molt::bench::BenchSwitchOptions options;
    if (mode == Mode::Text) {
        options.textFlood = true;
        options.textLimit = static_cast<uint64_t>(value);
    } else if (mode == Mode::Records) {
        options.recordFd = static_cast<int>(value);
        fcntl(options.recordFd, F_SETFL, fcntl(options.recordFd, F_GETFL) | O_NONBLOCK);
    } else if (mode == Mode::Busy) {
        options.textFlood = true;
        options.monitorFlood = true;
    }

    molt::LinuxTickCounter ticks;
    molt::LinuxMonotonicClock clock;
    molt::bench::BenchSwitch resident(options);
    molt::LinuxTerminal terminal;
    long long quiet = molt::LinuxVideo::kQuietNanoseconds;
    long long updateInterval = molt::LinuxVideo::kUpdateNanoseconds;
    if (const char* us = std::getenv("MOLT_BENCH_QUIET_US")) quiet = std::atoll(us) * 1000;
    if (const char* us = std::getenv("MOLT_BENCH_UPDATE_US")) updateInterval = std::atoll(us) * 1000;
    molt::LinuxVideo video(terminal, quiet, updateInterval);
    molt::LinuxKeyboard keyboard(terminal);
    molt::LinuxDos dos;
    molt::LinuxTimeSlice timeSlice(keyboard, resident, video);
    molt::Platform platform{video, keyboard, dos, ticks, clock, timeSlice, resident};
    auto program = std::make_unique<molt::Program>(platform);

    if (auto refused = program->checkStart("1", nullptr)) return *refused;
    program->startUp();
    if (mode == Mode::Records || mode == Mode::Busy) program->monitorSettings().monitorOn = 1;
    if (mode == Mode::Busy) program->image().toggleLogging();

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(mode == Mode::Busy ? value : 0);
    int code = 0;
    for (uint64_t passes = 1;; ++passes) {
        if (auto ended = program->pass()) {
            code = *ended;
            break;
        }
        if (mode == Mode::Text && resident.textDone()) {
            video.flush();  // shows the last delivery
            code = program->shutdown();
            break;
        }
        if (mode == Mode::Busy && passes % kPassesBetweenClockLooks == 0 && std::chrono::steady_clock::now() >= end) {
            code = program->shutdown();
            break;
        }
    }
    terminal.end();
    return code;
}
