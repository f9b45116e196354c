// molt_bench_switchd: the resident switch's daemon, the loop kvxswitch runs,
// over the measuring switch instead of a radio backend: it makes one monitor
// record for each byte that arrives on descriptor FD, so that a measurement
// knows when the record came to be, and pushes it to the host ports that
// monitor, as it would a frame heard on the radio. Serves host ports 1 to 64
// at SOCKET until SIGTERM.
//
//   molt_bench_switchd SOCKET FD
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/bench_switch.h"
#include "switch/fronts/daemon/switch_daemon.h"
#include "common/platform/linux_monotonic_clock.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: molt_bench_switchd SOCKET FD\n", stderr);
        return 2;
    }
    molt::bench::BenchSwitchOptions records;
    records.recordFd = std::atoi(argv[2]);
    if (::fcntl(records.recordFd, F_SETFL, ::fcntl(records.recordFd, F_GETFL) | O_NONBLOCK) != 0) {
        std::perror("molt_bench_switchd: descriptor");
        return 2;
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);

    molt::LinuxMonotonicClock clock;
    kvx::DaemonOptions options;
    options.socketPath = argv[1];
    options.policy.self = ::getuid();
    options.backendName = "bench";
    auto daemon =
        std::make_unique<kvx::SwitchDaemon>(std::make_unique<molt::bench::BenchSwitch>(records), clock, options);
    std::string error;
    if (!daemon->start(error)) {
        std::fprintf(stderr, "molt_bench_switchd: %s\n", error.c_str());
        return 1;
    }
    return daemon->run();
}
