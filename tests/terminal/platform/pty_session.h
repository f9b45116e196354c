// A piece of code run in a child process on a pseudo-terminal of its own, so
// a test can type at the real terminal services and watch what they write.
// The child reports back over a pipe; the terminal carries only what the
// code under test writes to it.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace molt {

class PtySession {
public:
    // `body` runs in the child with TERM set and a UTF-8 locale; it gets the
    // descriptor to write its report to.
    PtySession(const char* term, const std::function<void(int report)>& body, unsigned short rows = 25,
               unsigned short columns = 80) {
        int reportPipe[2];
        if (pipe(reportPipe) != 0) return;
        winsize size{rows, columns, 0, 0};
        child_ = forkpty(&master_, nullptr, nullptr, &size);
        if (child_ == 0) {
            close(reportPipe[0]);
            alarm(20);  // a child that hangs must not hang the tests
            setenv("TERM", term, 1);
            setenv("LC_ALL", "C.UTF-8", 1);
            body(reportPipe[1]);
            _exit(0);
        }
        close(reportPipe[1]);
        report_ = reportPipe[0];
        fcntl(master_, F_SETFL, O_NONBLOCK);
        fcntl(report_, F_SETFL, O_NONBLOCK);
    }
    ~PtySession() {
        if (child_ > 0 && !exited_) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
        if (report_ >= 0) close(report_);
    }
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    bool started() const { return child_ > 0 && master_ >= 0; }

    void type(const std::string& bytes) {
        if (master_ >= 0) (void)!write(master_, bytes.data(), bytes.size());
    }
    void signal(int number) {
        if (child_ > 0) kill(child_, number);
    }
    void resize(unsigned short rows, unsigned short columns) {
        winsize size{rows, columns, 0, 0};
        ioctl(master_, TIOCSWINSZ, &size);
    }
    // Closes the terminal's far end, as a terminal window does when it goes.
    void hangUp() {
        pump(50);
        close(master_);
        master_ = -1;
    }

    // Reads terminal output and reports until the report holds `text`.
    bool waitForReport(const std::string& text, int ms = 5000) {
        return pumpUntil(ms, [&] { return report.find(text) != std::string::npos; });
    }
    bool waitForOutput(const std::string& text, size_t from = 0, int ms = 5000) {
        return pumpUntil(ms, [&] { return output.find(text, from) != std::string::npos; });
    }
    // Reads everything until the child has ended; its exit status, -1 if it
    // did not end in time.
    int finish(int ms = 5000) {
        pumpUntil(ms, [&] { return exited_; });
        return exited_ ? status_ : -1;
    }
    // Reads for a while.
    void pump(int ms) { pumpUntil(ms, [] { return false; }); }

    std::string output;  // everything written to the terminal
    std::string report;  // everything written to the report pipe

private:
    template <typename Done>
    bool pumpUntil(int ms, Done done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            readAvailable();
            if (done()) return true;
            if (!exited_) {
                int status = 0;
                if (waitpid(child_, &status, WNOHANG) == child_) {
                    exited_ = true;
                    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                    readAvailable();
                    return done();
                }
            }
            if (std::chrono::steady_clock::now() >= end) return false;
            pollfd fds[2] = {{master_, POLLIN, 0}, {report_, POLLIN, 0}};
            poll(fds, 2, 10);
        }
    }
    void readAvailable() {
        char buffer[4096];
        ssize_t n;
        while (master_ >= 0 && (n = read(master_, buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
        while (report_ >= 0 && (n = read(report_, buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<size_t>(n));
    }

    pid_t child_ = -1;
    int master_ = -1;
    int report_ = -1;
    bool exited_ = false;
    int status_ = -1;
};

inline void reportText(int fd, const std::string& text) { (void)!write(fd, text.data(), text.size()); }

}  // namespace molt
