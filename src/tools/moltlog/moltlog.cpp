// moltlog: shows a session log (MOLTLOG.x) on a terminal safely. The log
// keeps the session's bytes as they were, those of far stations included,
// so `cat` would hand their control sequences to the terminal; here every
// byte is shown as the glyph the terminal's screen showed. With --follow
// it goes on showing what is appended, as tail -f does, waiting on inotify
// (or, where that is not to be had, looking once a second).
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "tools/moltlog/log_view.h"
#include "tools/moltmon/session_lines.h"
#include "common/platform/linux_cp437.h"

namespace moltlog {
namespace {

constexpr int kExitClean = 0;
constexpr int kExitTrouble = 2;
constexpr int kPollMilliseconds = 1000;

constexpr const char* kUsage =
    "usage: moltlog [--follow] FILE\n"
    "Shows a session log of moltterm (MOLTLOG.x) as the terminal's screen showed it:\n"
    "every byte as its code page 437 glyph (ASCII stand-ins outside a UTF-8 locale),\n"
    "never as a control, so that text from far stations cannot act on the terminal.\n"
    "CR LF ends a line; a raw record (200 bytes from 0xAA 0xAA) is shown as its\n"
    "number and a hexadecimal dump. The file itself is only read.\n"
    "\n"
    "  -f, --follow  go on showing what is appended, until interrupted\n"
    "  --help        show this text\n"
    "\n"
    "Exit status: 0 the log was shown, 2 a usage error or a log that cannot be read.\n";

// Waits for the log to change: inotify where the kernel gives it, else a
// look once a second. Never returns before there may be something to read.
class ChangeWait {
public:
    explicit ChangeWait(const std::string& path) {
        fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (fd_ >= 0 && ::inotify_add_watch(fd_, path.c_str(), IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~ChangeWait() {
        if (fd_ >= 0) ::close(fd_);
    }
    ChangeWait(const ChangeWait&) = delete;
    ChangeWait& operator=(const ChangeWait&) = delete;

    void wait() {
        if (fd_ < 0) {
            ::poll(nullptr, 0, kPollMilliseconds);
            return;
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, -1) <= 0) return;
        alignas(inotify_event) char events[4096];
        while (::read(fd_, events, sizeof events) > 0) {
        }
    }

private:
    int fd_ = -1;
};

int usageError(const std::string& message) {
    std::fprintf(stderr, "moltlog: %s\n(moltlog --help shows the options)\n", message.c_str());
    return kExitTrouble;
}

// Reads from the descriptor to its present end into the view; false on an
// error, reported.
bool readToEnd(int fd, const std::string& name, LogView& view, moltmon::FileOut& out, off_t& offset) {
    uint8_t block[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "moltlog: reading %s failed: %s\n", name.c_str(), std::strerror(errno));
            return false;
        }
        offset += n;
        view.feed(block, static_cast<size_t>(n));
        out.flush();
    }
}

int run(int argc, char** argv) {
    bool follow = false;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kExitClean;
        }
        if (arg == "--follow" || arg == "-f") {
            follow = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option " + std::string(arg));
        } else {
            if (!file.empty()) return usageError("only one FILE can be shown at a time");
            file = std::string(arg);
        }
    }
    if (file.empty()) return usageError("name the log to show, e.g. moltlog MOLTLOG.1");

    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "moltlog: cannot read %s: %s\n", file.c_str(), std::strerror(errno));
        return kExitTrouble;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fprintf(stderr, "moltlog: %s is a folder, not a log\n", file.c_str());
        ::close(fd);
        return kExitTrouble;
    }

    std::setlocale(LC_CTYPE, "");
    const molt::Cp437Text glyphs(molt::localeIsUtf8());
    moltmon::FileOut out(stdout);
    LogView view(out, glyphs);
    off_t offset = 0;
    if (!readToEnd(fd, file, view, out, offset)) {
        ::close(fd);
        return kExitTrouble;
    }
    bool ok = true;
    if (follow) {
        ChangeWait change(file);
        while (ok && !out.failed()) {
            change.wait();
            // A log emptied or cut (a new log in its place) is shown again
            // from its start, as the operator will expect.
            if (::fstat(fd, &info) == 0 && info.st_size < offset) {
                view.finish();
                out.flush();
                std::fprintf(stderr, "moltlog: %s was cut short; showing it from its start\n", file.c_str());
                ::lseek(fd, 0, SEEK_SET);
                offset = 0;
            }
            ok = readToEnd(fd, file, view, out, offset);
        }
    }
    view.finish();
    out.flush();
    ::close(fd);
    if (out.failed()) {
        std::fprintf(stderr, "moltlog: writing standard output failed (%s)\n", std::strerror(errno));
        return kExitTrouble;
    }
    return ok ? kExitClean : kExitTrouble;
}

}  // namespace
}  // namespace moltlog

int main(int argc, char** argv) { return moltlog::run(argc, argv); }
