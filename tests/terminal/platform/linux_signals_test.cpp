// The stop signals and the input that reads as closed after one: each case
// runs in a child process of its own, since dispositions are the process's
// and the second signal ends the process on the spot.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "terminal/platform/linux_signal_input.h"
#include "terminal/platform/linux_signals.h"

namespace molt {
namespace {

// Runs `body` in a child; its exit code, or 128 + N when signal N ended it,
// or -1 when it did not end within the time.
int inChild(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        alarm(10);
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits until process `pid` sleeps (in this test: blocked in its wait).
bool sleeping(pid_t pid) {
    for (int tries = 0; tries < 5000; ++tries) {
        char path[32], text[256] = {};
        std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
        FILE* f = std::fopen(path, "r");
        if (f == nullptr) return false;
        const size_t n = std::fread(text, 1, sizeof text - 1, f);
        std::fclose(f);
        const char* state = std::strrchr(text, ')');
        if (n > 0 && state != nullptr && state[1] == ' ' && state[2] == 'S') return true;
        usleep(1000);
    }
    return false;
}

bool readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN) != 0;
}

// A terminal input with nothing typed, whose descriptor is a pipe the test
// writes to as the keyboard.
struct QuietInput : TerminalInputSource {
    QuietInput() { (void)!pipe(keys); }
    ~QuietInput() override {
        close(keys[0]);
        close(keys[1]);
    }
    TerminalInput readInput(bool) override {
        char c;
        if (readable(keys[0], 0) && read(keys[0], &c, 1) == 1) return {TerminalInput::Kind::Character, uint32_t(c)};
        return {};
    }
    uint8_t backspaceByte() override { return 0x7F; }
    int inputDescriptor() override { return keys[0]; }
    bool redrawWaiting() override { return false; }
    int keys[2] = {-1, -1};
};

TEST(LinuxSignals, EachStopSignalIsRecordedAndWakesAPoll) {
    for (int number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                       SIGRTMIN, SIGRTMAX}) {
        EXPECT_EQ(inChild([number] {
                      LinuxSignals signals;
                      if (!signals.installed() || signals.stopRequested()) return 1;
                      if (readable(signals.stopDescriptor(), 0)) return 2;
                      raise(number);
                      if (signals.stopSignal() != number) return 3;
                      return readable(signals.stopDescriptor(), 0) ? 0 : 4;
                  }),
                  0)
            << "signal " << number;
    }
}

// Under AddressSanitizer a fault is the sanitizer's to report: the handler
// hands it on, and the sanitizer ends the process its own way.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerTakesFaults = true;
#else
constexpr bool kSanitizerTakesFaults = false;
#endif

// How a child on a terminal of its own fared after one signal, raised while
// its terminal was in raw mode.
enum class Outcome { StopRequested, Ignored, EndedRaw, EndedRestored, Other };

const char* nameOf(Outcome o) {
    switch (o) {
        case Outcome::StopRequested: return "a stop request";
        case Outcome::Ignored: return "ignored";
        case Outcome::EndedRaw: return "ended with the terminal raw";
        case Outcome::EndedRestored: return "ended with the modes back";
        case Outcome::Other: return "something else";
    }
    return "?";
}

// Runs `body` in a child whose standard input is a pty in raw mode, with
// the signal handling installed; the child exits with what `body` gives.
// Tells how the child ended and the pty's modes afterwards.
struct RawChild {
    bool ended = false;
    int status = 0;
    termios cooked{}, after{};
};

template <typename Body>
RawChild inRawChild(Body body) {
    RawChild run;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return run;
    tcgetattr(slave, &run.cooked);
    const pid_t child = fork();
    if (child == 0) {
        alarm(10);
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        dup2(slave, STDIN_FILENO);
        LinuxSignals signals;
        termios raw = run.cooked;
        cfmakeraw(&raw);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        _exit(body(signals));
    }
    close(slave);
    run.ended = child > 0 && waitpid(child, &run.status, 0) == child;
    run.ended = tcgetattr(master, &run.after) == 0 && run.ended;
    close(master);
    return run;
}

Outcome afterSignal(int number) {
    const RawChild run = inRawChild([number](LinuxSignals& signals) {
        if (!signals.installed()) return 3;
        raise(number);
        return signals.stopSignal() == number ? 0 : 2;
    });
    if (!run.ended) return Outcome::Other;
    const int status = run.status;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Outcome::StopRequested;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2) return Outcome::Ignored;
    const bool bySignal = WIFSIGNALED(status) && WTERMSIG(status) == number;
    if (!bySignal && !kSanitizerTakesFaults) return Outcome::Other;
    const tcflag_t modes = ICANON | ECHO | ISIG;
    const bool restored = (run.after.c_lflag & modes) == (run.cooked.c_lflag & modes);
    return restored ? Outcome::EndedRestored : Outcome::EndedRaw;
}

// Every signal whose default would end the process: none may leave the
// terminal in raw mode. The stop signals become a request the main loop ends
// the program on; a fault puts the modes back and still ends it by that signal.
TEST(LinuxSignals, NoSignalThatEndsTheProgramLeavesTheTerminalRaw) {
    struct Case {
        int number;
        Outcome want;
    };
    std::vector<Case> cases = {
        {SIGHUP, Outcome::StopRequested},   {SIGINT, Outcome::StopRequested},  {SIGQUIT, Outcome::StopRequested},
        {SIGTERM, Outcome::StopRequested},  {SIGUSR1, Outcome::StopRequested}, {SIGUSR2, Outcome::StopRequested},
        {SIGALRM, Outcome::StopRequested},  {SIGVTALRM, Outcome::StopRequested}, {SIGPROF, Outcome::StopRequested},
        {SIGXCPU, Outcome::StopRequested},  {SIGIO, Outcome::StopRequested},   {SIGPWR, Outcome::StopRequested},
        {SIGSTKFLT, Outcome::StopRequested}, {SIGPIPE, Outcome::Ignored},       {SIGXFSZ, Outcome::Ignored},
        {SIGSEGV, Outcome::EndedRestored},  {SIGBUS, Outcome::EndedRestored},  {SIGFPE, Outcome::EndedRestored},
        {SIGILL, Outcome::EndedRestored},   {SIGABRT, Outcome::EndedRestored}, {SIGTRAP, Outcome::EndedRestored},
        {SIGSYS, Outcome::EndedRestored},
    };
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) cases.push_back({number, Outcome::StopRequested});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.number)) + " (" + std::to_string(c.number) + ")");
        EXPECT_STREQ(nameOf(afterSignal(c.number)), nameOf(c.want));
    }
}

TEST(LinuxSignals, AFaultEndsTheProcessWithTheModesBack) {
    // A real fault, not a raised signal: a write to a read-only page.
    const RawChild run = inRawChild([](LinuxSignals&) {
        void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) return 3;
        *static_cast<volatile char*>(page) = 1;
        return 0;
    });
    ASSERT_TRUE(run.ended);
    const int status = run.status;
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "no read-only page";
    if (!kSanitizerTakesFaults) {
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    }
    EXPECT_EQ(run.after.c_lflag & (ICANON | ECHO), run.cooked.c_lflag & (ICANON | ECHO));
}

TEST(LinuxSignals, ASecondStopSignalEndsTheProcessAtOnce) {
    EXPECT_EQ(inChild([] {
                  LinuxSignals signals;
                  raise(SIGTERM);
                  raise(SIGHUP);
                  return 0;  // not reached
              }),
              128 + SIGHUP);
}

TEST(LinuxSignals, WriteFailuresStayErrorsAndDispositionsComeBack) {
    EXPECT_EQ(inChild([] {
                  {
                      LinuxSignals signals;
                      int ends[2];
                      if (pipe(ends) != 0) return 1;
                      close(ends[0]);
                      // Without a reader: an error, not the end of the program.
                      if (write(ends[1], "x", 1) != -1 || errno != EPIPE) return 2;
                      raise(SIGXFSZ);
                  }
                  struct sigaction now {};
                  sigaction(SIGTERM, nullptr, &now);
                  if (now.sa_handler != SIG_DFL) return 3;
                  sigaction(SIGPIPE, nullptr, &now);
                  return now.sa_handler == SIG_DFL ? 0 : 4;
              }),
              0);
}

TEST(LinuxSignals, AnIgnoredSignalStaysIgnoredAndOnlyOneSetIsInstalled) {
    EXPECT_EQ(inChild([] {
                  signal(SIGHUP, SIG_IGN);
                  LinuxSignals signals;
                  LinuxSignals second;
                  if (!signals.installed() || second.installed() || second.stopDescriptor() != -1) return 1;
                  raise(SIGHUP);
                  return signals.stopRequested() ? 2 : 0;
              }),
              0);
}

TEST(SignalAwareInput, AStopClosesTheInputAndEndsAWaitForKeys) {
    EXPECT_EQ(inChild([] {
                  LinuxSignals signals;
                  QuietInput quiet;
                  SignalAwareInput input(quiet, signals);
                  if (input.readInput(false).kind != TerminalInput::Kind::None) return 1;
                  (void)!write(quiet.keys[1], "k", 1);
                  const TerminalInput key = input.readInput(true);
                  if (key.kind != TerminalInput::Kind::Character || key.value != 'k') return 2;
                  // The wait for a key (as F3 waits) ends when the signal comes.
                  const pid_t parent = getpid();
                  if (fork() == 0) {
                      if (sleeping(parent)) kill(parent, SIGTERM);
                      _exit(0);
                  }
                  if (input.readInput(true).kind != TerminalInput::Kind::Closed) return 3;
                  return input.readInput(false).kind == TerminalInput::Kind::Closed ? 0 : 4;
              }),
              0);
}

TEST(SignalAwareInput, ItsDescriptorWakesForAKeyAndForAStop) {
    EXPECT_EQ(inChild([] {
                  LinuxSignals signals;
                  QuietInput quiet;
                  SignalAwareInput input(quiet, signals);
                  const int fd = input.inputDescriptor();
                  if (fd < 0 || fd == quiet.keys[0] || readable(fd, 0)) return 1;
                  (void)!write(quiet.keys[1], "k", 1);
                  if (!readable(fd, 1000)) return 2;
                  input.readInput(false);
                  if (readable(fd, 0)) return 3;
                  raise(SIGTERM);
                  return readable(input.inputDescriptor(), 1000) ? 0 : 4;
              }),
              0);
}

}  // namespace
}  // namespace molt
