// Making the socket's place safe to listen at.
#include "switch/log/log.h"
#include "switch/fronts/daemon/listener.h"

#include "switch/fronts/resident/hello.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace kvx {
namespace {

bool prepareFolder(const std::string& path, std::string& error) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return true;
    const std::string folder = path.substr(0, slash);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        if (errno != ENOENT || ::mkdir(folder.c_str(), 0700) != 0) {
            error = "cannot make the socket's folder " + folder + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    if (!S_ISDIR(info.st_mode)) {
        error = folder + " is not a folder: the socket cannot be made there";
        return false;
    }
    // A folder another user owns, or one others may write, lets them put a
    // socket of their own in this one's place, and the terminals would talk
    // to it: refused, as a terminal multiplexer refuses its socket folder.
    const uid_t self = ::geteuid();
    const unsigned mode = static_cast<unsigned>(info.st_mode & 07777);
    if (info.st_uid != self || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char owner[64];
        passwd entry{};
        passwd* found = nullptr;
        char buffer[1024];
        if (::getpwuid_r(info.st_uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
            std::snprintf(owner, sizeof owner, "%s (uid %lu)", found->pw_name, static_cast<unsigned long>(info.st_uid));
        else
            std::snprintf(owner, sizeof owner, "uid %lu", static_cast<unsigned long>(info.st_uid));
        char text[160];
        std::snprintf(text, sizeof text, " is owned by %s with mode %04o", owner, mode);
        error = "the socket's folder " + folder + text +
                (info.st_uid != self ? ": it must be this user's own (uid " + std::to_string(self) + ")"
                                     : std::string(": others may write in it")) +
                "; remove it and let the switch make it, or give another --socket";
        return false;
    }
    return true;
}

// A socket left by a switch that died is removed (when `remove`); one that
// answers means a switch is running there, and this one must not start.
bool clearPlace(const std::string& path, bool remove, std::string& error) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return true;
    if (!S_ISSOCK(info.st_mode)) {
        error = path + " exists and is not a socket: remove it or give another --socket";
        return false;
    }
    const int probe = connectTo(path);
    if (probe >= 0) {
        ::close(probe);
        error = "a switch is already running at " + path + ": stop it first, or give another --socket";
        return false;
    }
    if (errno != ECONNREFUSED) {
        error = "cannot tell whether a switch runs at " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!remove) return true;
    if (::unlink(path.c_str()) != 0) {
        error = "cannot remove the stale socket " + path + ": " + std::strerror(errno);
        return false;
    }
    log::info("replaced the socket a stopped switch left at %s", path.c_str());
    return true;
}

bool fits(const std::string& path, sockaddr_un& address, std::string& error) {
    if (fillAddress(path, address)) return true;
    error = "socket path \"" + path + "\" is empty or longer than " + std::to_string(sizeof address.sun_path - 1) +
            " bytes: give a shorter one";
    return false;
}

}  // namespace

Listener::~Listener() { close(); }

bool Listener::placeFree(const std::string& path, std::string& error) {
    sockaddr_un address;
    return fits(path, address, error) && prepareFolder(path, error) && clearPlace(path, false, error);
}

bool Listener::open(const std::string& path, bool shared, std::string& error) {
    sockaddr_un address;
    if (!fits(path, address, error)) return false;
    if (!prepareFolder(path, error) || !clearPlace(path, true, error)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    // The socket is made ready under a name of its own and only then given
    // its place, so that a program that finds it there can connect at once.
    // Where the longer name does not fit, it is made in place.
    std::string made = path + "." + std::to_string(::getpid());
    if (!fillAddress(made, address)) {
        made = path;
        fillAddress(made, address);
    }
    if (made != path) ::unlink(made.c_str());
    // Made with no access for anyone, then opened as far as the settings say.
    const mode_t before = ::umask(0777);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int saved = errno;
    ::umask(before);
    struct stat info {};
    bool ready = bound == 0 && ::chmod(made.c_str(), shared ? 0660 : 0600) == 0 &&
                 ::lstat(made.c_str(), &info) == 0 && ::listen(fd, 16) == 0;
    int cause = bound != 0 ? saved : errno;
    if (ready && made != path) {
        // link(2) does not replace a socket another switch put there meanwhile.
        ready = ::link(made.c_str(), path.c_str()) == 0;
        cause = errno;
        ::unlink(made.c_str());
    }
    if (!ready) {
        error = "cannot listen at " + path + ": " + std::strerror(cause);
        if (bound == 0 && made != path) ::unlink(made.c_str());
        ::close(fd);
        return false;
    }
    fd_ = fd;
    path_ = path;
    inode_ = info.st_ino;
    return true;
}

void Listener::close() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    struct stat info {};
    if (::lstat(path_.c_str(), &info) == 0 && info.st_ino == inode_) ::unlink(path_.c_str());
}

}  // namespace kvx
