// Files are plain descriptors. A created file is opened for appending, like
// a file opened in Append mode, so that two programs writing to the same log
// never overwrite each other's entries; neither ever empties a file.
#include "terminal/platform/linux_dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace molt {
namespace {

constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask

void writeText(int fd, std::string_view text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

void LinuxDos::printMessage(std::string_view text) { writeText(STDOUT_FILENO, text); }

void LinuxDos::printError(std::string_view text) { writeText(STDERR_FILENO, text); }

int LinuxDos::openFile(const char* name, OpenMode mode) {
    // A file opened only to be read is one the operator put there; it may
    // be anything, and a FIFO must not hold the start.
    if (mode == OpenMode::ReadOnly) {
        const int fd = openRegularFile(name, failure_);
        missing_ = fd < 0 && errno == ENOENT;
        return fd;
    }
    int flags = O_RDWR;
    if (mode == OpenMode::Append) flags = O_WRONLY | O_APPEND;
    return openForWriting(name, flags);
}

int LinuxDos::createFile(const char* name) { return openForWriting(name, O_CREAT | O_EXCL | O_WRONLY | O_APPEND); }

int LinuxDos::openForWriting(const char* name, int flags) {
    // What is written to must be a file of ours: a link is never followed
    // (it could send the log over another file), and a FIFO or a device
    // would hold the start or swallow the session; O_NONBLOCK makes a FIFO
    // without a reader fail at once instead of waiting for one.
    const int fd = open(name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, kNewFileMode);
    missing_ = fd < 0 && errno == ENOENT;
    if (fd < 0) {
        const int error = errno;
        struct stat info {};
        const bool named = lstat(name, &info) == 0;
        if (named && S_ISLNK(info.st_mode))
            failure_.set("Is a symbolic link, which is never followed");
        else if (named && notRegularCause(info.st_mode) != nullptr)
            failure_.set(notRegularCause(info.st_mode));
        else
            failure_.setSystem(error);
        return -1;
    }
    struct stat info {};
    const char* refused = nullptr;
    if (fstat(fd, &info) != 0)
        failure_.setSystem(errno);
    else
        refused = notRegularCause(info.st_mode);
    if (refused != nullptr) failure_.set(refused);
    if (refused != nullptr || !S_ISREG(info.st_mode)) {
        close(fd);
        return -1;
    }
    // A regular file never waits anyway; the flag is dropped so that writes
    // behave as they always have.
    const int status = fcntl(fd, F_GETFL);
    if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

int LinuxDos::readFile(int handle, uint8_t* buffer, int count) {
    if (count < 0) return -1;
    ssize_t n;
    do n = read(handle, buffer, static_cast<size_t>(count));
    while (n < 0 && errno == EINTR);
    if (n < 0) failure_.setSystem(errno);
    return static_cast<int>(n);
}

int LinuxDos::writeFile(int handle, const uint8_t* data, int count) {
    if (count < 0) return -1;
    int done = 0;
    while (done < count) {
        const ssize_t n = write(handle, data + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done > 0 ? done : -1;
        if (n == 0) break;
        done += static_cast<int>(n);
    }
    return done;
}

bool LinuxDos::truncateTail(int handle, int count) {
    // After an appending write the file position is the end of what it
    // wrote: the bytes to take back lie just before it.
    const off_t end = lseek(handle, 0, SEEK_CUR);
    if (end < 0 || count < 0 || end < count) return false;
    int result;
    do result = ftruncate(handle, end - count);
    while (result < 0 && errno == EINTR);
    return result == 0;
}

long LinuxDos::seekToEnd(int handle) { return static_cast<long>(lseek(handle, 0, SEEK_END)); }

int LinuxDos::closeFile(int handle) { return close(handle) == 0 ? 0 : -1; }

DosDate LinuxDos::getDate() {
    long nanoseconds = 0;
    const struct tm& local = local_.now(nanoseconds);
    return {static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint8_t>(local.tm_mon + 1),
            static_cast<uint8_t>(local.tm_mday)};
}

DosTime LinuxDos::getTime() {
    long nanoseconds = 0;
    const struct tm& local = local_.now(nanoseconds);
    const int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second holds at :59
    return {static_cast<uint8_t>(local.tm_hour), static_cast<uint8_t>(local.tm_min), static_cast<uint8_t>(seconds),
            static_cast<uint8_t>(nanoseconds / 10'000'000)};
}

}  // namespace molt
