// Peer credentials and the settings' users and groups.
#include "switch/fronts/daemon/peer_policy.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>

#include <algorithm>

namespace kvx {

bool PeerPolicy::allows(uid_t uid, gid_t gid) const {
    if (uid == self) return true;
    if (std::find(users.begin(), users.end(), uid) != users.end()) return true;
    if (groups.empty()) return false;
    if (std::find(groups.begin(), groups.end(), gid) != groups.end()) return true;
    // The peer's other groups, from the group database: fixed buffers, no
    // allocation while the switch runs.
    passwd entry{};
    passwd* found = nullptr;
    char buffer[2048];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) return false;
    gid_t member[128];
    int count = static_cast<int>(sizeof member / sizeof member[0]);
    if (::getgrouplist(entry.pw_name, gid, member, &count) < 0) return false;
    for (int i = 0; i < count; ++i)
        if (std::find(groups.begin(), groups.end(), member[i]) != groups.end()) return true;
    return false;
}

bool peerCredentials(int fd, pid_t& pid, uid_t& uid, gid_t& gid) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return false;
    pid = cred.pid;
    uid = cred.uid;
    gid = cred.gid;
    return true;
}

}  // namespace kvx
