// The signal handlers and the stop signals' wake-up pipe.
//
// The stop handler only records the signal and writes one byte to a pipe,
// both of which are safe in a signal handler; the main loop does the real
// work. The pipe is never drained, so it stays readable from the first stop
// signal on and every later wait ends at once. A second stop signal finds the
// first already recorded: the program is stopping and has not finished, so
// it is ended on the spot, after the terminal's modes are put back as they
// were before curses changed them (tcsetattr is safe in a handler too).
//
// The crash handler runs on a stack of its own, so that it still runs when
// the fault is the stack running out. It puts the modes back, then the
// disposition found at start-up (the default, or a sanitizer's or
// debugger's handler), and raises the signal again, which that disposition
// then handles as if the terminal had never caught it.
#include "terminal/platform/linux_signals.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace molt {
namespace {

constexpr int kSignalExitBase = 128;  // the exit code of a program ended by signal N is 128 + N
constexpr size_t kCrashStackSize = 64 * 1024;

// What the handlers use. It has to be static storage: a signal handler is
// given nothing but the signal's number.
struct HandlerState {
    volatile sig_atomic_t stopSignal = 0;
    int wakeWrite = -1;
    bool haveModes = false;
    termios modes{};
    bool inUse = false;
    bool taken[NSIG] = {};
    struct sigaction previous[NSIG] = {};
    bool ownStack = false;
    alignas(16) unsigned char crashStack[kCrashStackSize] = {};
};
HandlerState handlerState;

void restoreModes() {
    if (handlerState.haveModes) tcsetattr(STDIN_FILENO, TCSANOW, &handlerState.modes);
}

void onStopSignal(int number) {
    if (handlerState.stopSignal != 0) {
        restoreModes();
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

void onCrashSignal(int number) {
    restoreModes();
    // The handler was installed to run once and not to block its own signal,
    // so the raise goes straight to the disposition put back here.
    sigaction(number, &handlerState.previous[number], nullptr);
    raise(number);
}

bool isRealTime(int number) { return number >= SIGRTMIN && number <= SIGRTMAX; }

void take(int number, const struct sigaction& action) {
    sigaction(number, nullptr, &handlerState.previous[number]);
    // A signal ignored from the start (nohup's SIGHUP) is left ignored.
    if (handlerState.previous[number].sa_handler == SIG_IGN && action.sa_handler != SIG_IGN) return;
    if (sigaction(number, &action, nullptr) == 0) handlerState.taken[number] = true;
}

void useCrashStack() {
    stack_t own{};
    own.ss_sp = handlerState.crashStack;
    own.ss_size = sizeof handlerState.crashStack;
    handlerState.ownStack = sigaltstack(&own, nullptr) == 0;
}

// What the handlers do with a signal: every one whose default ends the
// process has a role; the others (SIGCHLD, SIGWINCH, the job-control stops,
// SIGKILL and SIGSTOP, which cannot be caught) are left as they are.
enum class Role : unsigned char { Left, Stop, Crash, Ignored };

Role roleOf(int number) {
    switch (number) {
        case SIGTERM:
        case SIGHUP:
        case SIGINT:
        case SIGQUIT:
        case SIGUSR1:
        case SIGUSR2:
        case SIGALRM:
        case SIGVTALRM:
        case SIGPROF:
        case SIGXCPU:
        case SIGIO:
        case SIGPWR:
        case SIGSTKFLT:
            return Role::Stop;
        case SIGSEGV:
        case SIGBUS:
        case SIGFPE:
        case SIGILL:
        case SIGABRT:
        case SIGTRAP:
        case SIGSYS:
            return Role::Crash;
        case SIGPIPE:
        case SIGXFSZ:
            return Role::Ignored;
        default:
            return number > 0 && number < NSIG && isRealTime(number) ? Role::Stop : Role::Left;
    }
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
    useCrashStack();

    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    stop.sa_flags = SA_RESTART;  // interrupted reads and writes go on; poll returns early as it always does
    sigemptyset(&stop.sa_mask);
    struct sigaction crash {};
    crash.sa_handler = onCrashSignal;
    crash.sa_flags = static_cast<int>(SA_ONSTACK | SA_NODEFER | SA_RESETHAND);  // SA_RESETHAND is the sign bit
    sigemptyset(&crash.sa_mask);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int number = 1; number < NSIG; ++number)
        if (roleOf(number) == Role::Stop) sigaddset(&stop.sa_mask, number);

    for (int number = 1; number < NSIG; ++number) {
        switch (roleOf(number)) {
            case Role::Stop: take(number, stop); break;
            case Role::Crash: take(number, crash); break;
            case Role::Ignored: take(number, ignore); break;
            case Role::Left: break;
        }
    }
    installed_ = true;
}

LinuxSignals::~LinuxSignals() {
    if (!installed_) return;
    for (int number = 1; number < NSIG; ++number) {
        if (handlerState.taken[number]) sigaction(number, &handlerState.previous[number], nullptr);
        handlerState.taken[number] = false;
    }
    if (handlerState.ownStack) {
        stack_t none{};
        none.ss_flags = SS_DISABLE;
        sigaltstack(&none, nullptr);
        handlerState.ownStack = false;
    }
    close(handlerState.wakeWrite);
    close(wakeRead_);
    handlerState.wakeWrite = -1;
    handlerState.stopSignal = 0;
    handlerState.inUse = false;
}

int LinuxSignals::stopSignal() const { return installed_ ? handlerState.stopSignal : 0; }

}  // namespace molt
