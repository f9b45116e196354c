// Learning, reading and writing the far stations called with v2.0.
#include "switch/station/peer_versions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "switch/log/log.h"

namespace kvx {

int PeerVersions::find(uint8_t radioPort, const Callsign& call) const {
    for (int i = 0; i < count_; ++i)
        if (entries_[i].port == radioPort && entries_[i].call == call) return i;
    return -1;
}

bool PeerVersions::knownV20(uint8_t radioPort, const Callsign& call) const { return find(radioPort, call) >= 0; }

void PeerVersions::learn(uint8_t radioPort, const Callsign& call) {
    if (find(radioPort, call) >= 0) return;
    int at = count_;
    if (count_ == kMaxPeers) {
        at = 0;
        for (int i = 1; i < count_; ++i)
            if (entries_[i].learned < entries_[at].learned) at = i;
    } else {
        ++count_;
    }
    entries_[at] = {radioPort, call, ++clock_};
    save();
}

void PeerVersions::load() {
    count_ = 0;
    if (path_.empty()) return;
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno != ENOENT)
            log::warning("the v2.0 peers file %s cannot be read (%s): it starts empty; check the path and its owner",
                         path_.c_str(), std::strerror(errno));
        return;
    }
    struct stat st {};
    const char* refused = nullptr;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        refused = "it is not a regular file";
    else if (st.st_uid != ::geteuid())
        refused = "it is not owned by the switch's user";
    else if ((st.st_mode & 077) != 0)
        refused = "others may read or write it (it must be mode 0600)";
    else if (static_cast<size_t>(st.st_size) > kMaxFileBytes)
        refused = "it is larger than a full table";
    char text[kMaxFileBytes + 1];
    ssize_t n = 0;
    if (refused == nullptr) {
        n = ::read(fd, text, sizeof text);
        if (n < 0 || static_cast<size_t>(n) > kMaxFileBytes) refused = "it could not be read whole";
    }
    ::close(fd);
    if (refused == nullptr && !parse(text, static_cast<size_t>(n))) refused = "a line is not \"PORT CALLSIGN\"";
    if (refused != nullptr) {
        count_ = 0;
        log::warning("the v2.0 peers file %s is passed over: %s; it starts empty and is written anew", path_.c_str(),
                     refused);
    }
}

bool PeerVersions::parse(const char* text, size_t length) {
    size_t at = 0;
    while (at < length) {
        size_t end = at;
        while (end < length && text[end] != '\n') ++end;
        if (end == length) return false;  // a last line without its end: cut short
        char line[32];
        const size_t n = end - at;
        if (n == 0 || n >= sizeof line) return false;
        std::memcpy(line, text + at, n);
        line[n] = '\0';
        at = end + 1;
        unsigned port = 0;
        char call[16] = {};
        int used = 0;
        if (std::sscanf(line, "%3u %15s%n", &port, call, &used) != 2 || static_cast<size_t>(used) != n) return false;
        Callsign c;
        if (port < 1 || port > 255 || !parseCallsign(call, c) || count_ == kMaxPeers) return false;
        if (find(static_cast<uint8_t>(port), c) < 0) entries_[count_++] = {static_cast<uint8_t>(port), c, ++clock_};
    }
    return true;
}

void PeerVersions::save() const {
    if (path_.empty()) return;
    const std::string fresh = path_ + ".new";
    ::unlink(fresh.c_str());  // a new file of ours, never one left in its place
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        log::warning("the v2.0 peers file %s cannot be written (%s): what was learned lasts this run only; check "
                     "its folder",
                     fresh.c_str(), std::strerror(errno));
        return;
    }
    char text[kMaxFileBytes];
    size_t n = 0;
    for (int i = 0; i < count_; ++i) {
        char call[kCallsignTextSize];
        entries_[i].call.format(call);
        const int w = std::snprintf(text + n, sizeof text - n, "%u %s\n", entries_[i].port, call);
        if (w < 0 || static_cast<size_t>(w) >= sizeof text - n) break;
        n += static_cast<size_t>(w);
    }
    const bool written = ::write(fd, text, n) == static_cast<ssize_t>(n) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(fresh.c_str(), path_.c_str()) != 0) {
        log::warning("the v2.0 peers file %s could not be replaced (%s): what was learned lasts this run only",
                     path_.c_str(), std::strerror(errno));
        ::unlink(fresh.c_str());
    }
}

}  // namespace kvx
