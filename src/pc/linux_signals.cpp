// The stop signals' handler and its wake-up pipe.
//
// The handler only records the signal and writes one byte to a pipe, both of
// which are safe in a signal handler; the main loop does the real work. The
// pipe is never drained, so it stays readable from the first stop signal on
// and every later wait ends at once. A second stop signal finds the first
// already recorded: the program is stopping and has not finished, so it is
// ended on the spot, after the terminal's modes are put back as they were
// before curses changed them (tcsetattr is safe in a handler too).
#include "pc/linux_signals.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace molt {
namespace {

constexpr int kStopSignals[LinuxSignals::kStopSignalCount] = {SIGTERM, SIGHUP, SIGINT};
constexpr int kIgnoredSignals[LinuxSignals::kIgnoredSignalCount] = {SIGPIPE, SIGXFSZ};
constexpr int kSignalExitBase = 128;  // the exit code of a program ended by signal N is 128 + N

// What the handler uses. It has to be static storage: a signal handler is
// given nothing but the signal's number.
struct HandlerState {
    volatile sig_atomic_t stopSignal = 0;
    int wakeWrite = -1;
    bool haveModes = false;
    termios modes{};
    bool inUse = false;
};
HandlerState handlerState;

void onStopSignal(int number) {
    if (handlerState.stopSignal != 0) {
        if (handlerState.haveModes) tcsetattr(STDIN_FILENO, TCSANOW, &handlerState.modes);
        _exit(kSignalExitBase + number);
    }
    handlerState.stopSignal = number;
    const int savedErrno = errno;
    const char wake = 1;
    if (write(handlerState.wakeWrite, &wake, 1) < 0) {
        // Full or gone: the recorded signal is still seen at the next pass.
    }
    errno = savedErrno;
}

}  // namespace

LinuxSignals::LinuxSignals() {
    if (handlerState.inUse) {
        std::fprintf(stderr, "moltterm: the signal handlers are already installed\n");
        return;
    }
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("moltterm: cannot make the pipe for signals");
        return;
    }
    wakeRead_ = pipeEnds[0];
    handlerState.inUse = true;
    handlerState.stopSignal = 0;
    handlerState.wakeWrite = pipeEnds[1];
    handlerState.haveModes = tcgetattr(STDIN_FILENO, &handlerState.modes) == 0;

    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    stop.sa_flags = SA_RESTART;  // interrupted reads and writes go on; poll returns early as it always does
    sigemptyset(&stop.sa_mask);
    for (int number : kStopSignals) sigaddset(&stop.sa_mask, number);
    for (int i = 0; i < kStopSignalCount; ++i) {
        sigaction(kStopSignals[i], nullptr, &previousStop_[i]);
        if (previousStop_[i].sa_handler != SIG_IGN) sigaction(kStopSignals[i], &stop, nullptr);
    }

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int i = 0; i < kIgnoredSignalCount; ++i) sigaction(kIgnoredSignals[i], &ignore, &previousIgnored_[i]);
    installed_ = true;
}

LinuxSignals::~LinuxSignals() {
    if (!installed_) return;
    for (int i = 0; i < kStopSignalCount; ++i) sigaction(kStopSignals[i], &previousStop_[i], nullptr);
    for (int i = 0; i < kIgnoredSignalCount; ++i) sigaction(kIgnoredSignals[i], &previousIgnored_[i], nullptr);
    close(handlerState.wakeWrite);
    close(wakeRead_);
    handlerState.wakeWrite = -1;
    handlerState.stopSignal = 0;
    handlerState.inUse = false;
}

int LinuxSignals::stopSignal() const { return installed_ ? handlerState.stopSignal : 0; }

}  // namespace molt
