// Running a program on a pseudo-terminal: forkpty, a non-blocking reader,
// and the /proc files of the child.
#include "bench/pty_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace molt::bench {
namespace {

constexpr int kPassedDescriptor = 3;
constexpr size_t kReadBlock = 1 << 16;

}  // namespace

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

PtyProcess::PtyProcess(const std::vector<std::string>& argv, const std::string& folder, int passFd, int rows,
                       int columns) {
    winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
    startedAt_ = Clock::now();
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
        if (passFd >= 0 && passFd != kPassedDescriptor) {
            dup2(passFd, kPassedDescriptor);
            close(passFd);
        }
        if (chdir(folder.c_str()) != 0) _exit(126);
        setenv("TERM", "xterm-256color", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    if (pid_ < 0) {
        std::fprintf(stderr, "molt_bench_pty: forkpty: %s\n", std::strerror(errno));
        return;
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyProcess::~PtyProcess() {
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
}

void PtyProcess::type(const std::string& bytes) {
    if (master_ >= 0 && !closed_) (void)!write(master_, bytes.data(), bytes.size());
}

bool PtyProcess::readSome(int ms) {
    if (closed_) return false;
    if (ms < 0) ms = 0;  // a deadline just passed; a negative poll timeout would wait for ever
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    return readAvailable();
}

bool PtyProcess::readSomeUntil(Clock::time_point deadline) {
    if (closed_) return false;
    long long left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
    if (left < 0) left = 0;
    const timespec wait{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
    pollfd p{master_, POLLIN, 0};
    if (ppoll(&p, 1, &wait, nullptr) <= 0) return true;
    return readAvailable();
}

bool PtyProcess::readAvailable() {
    char block[kReadBlock];
    for (;;) {
        const ssize_t n = read(master_, block, sizeof block);
        if (n > 0) {
            bytesRead_ += static_cast<uint64_t>(n);
            if (keep_) output_.append(block, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        closed_ = true;  // EIO: every descriptor of the terminal's far side has gone
        return false;
    }
}

bool PtyProcess::readUntil(const std::string& text, size_t from, int ms) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (output_.find(text, from) != std::string::npos) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0 || !readSome(static_cast<int>(left))) return output_.find(text, from) != std::string::npos;
    }
}

void PtyProcess::drain(int ms) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (!readSome(static_cast<int>(left))) break;
    }
}

int PtyProcess::finish(int ms) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    while (!exited_) {
        readSome(20);
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // What it wrote last is still waiting to be read.
            for (;;) {
                pollfd p{master_, POLLIN, 0};
                if (closed_ || poll(&p, 1, 0) <= 0 || !readSome(0)) break;
            }
            break;
        }
        if (Clock::now() >= end) return -1;
    }
    return status_;
}

long PtyProcess::cpuTicks() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    // After the command name: state is field 3; utime and stime are 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::atol(field.c_str());
        if (i == 15) stime = std::atol(field.c_str());
    }
    return utime + stime;
}

uint64_t PtyProcess::cpuNanoseconds() const {
    std::ifstream schedstat("/proc/" + std::to_string(pid_) + "/schedstat");
    uint64_t ns = 0;
    schedstat >> ns;
    return ns;
}

long PtyProcess::statusKb(const char* field) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::atol(line.c_str() + length + 1);
    return -1;
}

}  // namespace molt::bench
