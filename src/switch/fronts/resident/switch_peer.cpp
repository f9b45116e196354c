// The trust check on the program at the switch's socket.
#include "switch/fronts/resident/switch_peer.h"

#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kvx {

bool trustedSwitchUser(uint32_t uid, uint32_t operatorUid, const ResidentSettings& settings) {
    return uid == operatorUid || (settings.hasSwitchUser && uid == settings.switchUser);
}

bool switchPeerTrusted(int fd, const ResidentSettings& settings, char* why, size_t whyLength) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) {
        std::snprintf(why, whyLength, "cannot learn who runs the program there (SO_PEERCRED: %s)", std::strerror(errno));
        return false;
    }
    const uint32_t self = static_cast<uint32_t>(::getuid());
    if (trustedSwitchUser(static_cast<uint32_t>(cred.uid), self, settings)) return true;
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    const bool named = ::getpwuid_r(cred.uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr;
    std::snprintf(why, whyLength,
                  "the program there (pid %ld) runs as %s%s(uid %lu), not as you (uid %lu)%s: it may be another "
                  "user's fake switch, and is not used; if it is the system service, name its user in "
                  "[resident] switch_user",
                  static_cast<long>(cred.pid), named ? found->pw_name : "", named ? " " : "",
                  static_cast<unsigned long>(cred.uid), static_cast<unsigned long>(self),
                  settings.hasSwitchUser ? " nor as [resident] switch_user" : "");
    return false;
}

}  // namespace kvx
