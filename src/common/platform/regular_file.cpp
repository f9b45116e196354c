// Opening and reading a named file only when it is a regular one.
#include "common/platform/regular_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace molt {
namespace {

// Read in pieces of this size, so that a file's claimed size (which may be
// wrong, or change under us) never decides how much is taken in one go.
constexpr size_t kReadPiece = 64 * 1024;

}  // namespace

// Cuts a longer phrase to 95 characters and the terminator; passing it through "%s" keeps a
// percent sign in it literal.
void FileCause::set(const char* phrase) { std::snprintf(text, sizeof text, "%s", phrase); }

void FileCause::setSystem(int error) { set(std::strerror(error)); }

const char* notRegularCause(mode_t mode) {
    if (S_ISREG(mode)) return nullptr;
    if (S_ISDIR(mode)) return "Is a directory, not a regular file";
    if (S_ISFIFO(mode)) return "Is a named pipe (FIFO), not a regular file";
    if (S_ISCHR(mode)) return "Is a character device, not a regular file";
    if (S_ISBLK(mode)) return "Is a block device, not a regular file";
    if (S_ISSOCK(mode)) return "Is a socket, not a regular file";
    return "Is not a regular file";
}

int openRegularFile(const char* path, FileCause& cause, mode_t* mode) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        cause.setSystem(errno);
        return -1;
    }
    struct stat info {};
    // Asks the open descriptor, not the path, so the file checked is the one read even if the name
    // is repointed meanwhile.
    if (::fstat(fd, &info) != 0) {
        // Taken before close, which may change errno.
        cause.setSystem(errno);
        ::close(fd);
        return -1;
    }
    if (const char* refused = notRegularCause(info.st_mode)) {
        cause.set(refused);
        ::close(fd);
        return -1;
    }
    // Written on success only; a refusal leaves the caller's value untouched.
    if (mode != nullptr) *mode = info.st_mode;
    return fd;
}

bool readRegularFile(const char* path, size_t maxBytes, std::string& contents, FileCause& cause, mode_t* mode) {
    contents.clear();
    const int fd = openRegularFile(path, cause, mode);
    if (fd < 0) return false;
    bool ok = true;
    while (ok) {
        // One byte past the limit tells a full file from a larger one. With maxBytes 4096 and 4096
        // bytes held, room is 1: reading 0 ends the loop well, reading 1 makes 4097 and is
        // refused.
        const size_t room = maxBytes + 1 - contents.size();
        const size_t piece = room < kReadPiece ? room : kReadPiece;
        const size_t had = contents.size();
        contents.resize(had + piece);
        const ssize_t n = ::read(fd, contents.data() + had, piece);
        if (n < 0 && errno == EINTR) {
            // Drops the piece just added, or the retry would append after its zero bytes.
            contents.resize(had);
            continue;
        }
        if (n < 0) cause.setSystem(errno);
        ok = n >= 0;
        // Keeps only the bytes that arrived; a short read simply goes round again, and only 0
        // means the end.
        contents.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
        if (n <= 0) break;
        if (contents.size() > maxBytes) {
            std::snprintf(cause.text, sizeof cause.text, "Is larger than %zu bytes", maxBytes);
            ok = false;
        }
    }
    ::close(fd);
    // A failure part-way leaves no partial text behind.
    if (!ok) contents.clear();
    return ok;
}

}  // namespace molt
