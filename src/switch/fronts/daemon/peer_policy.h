// Who may use the resident switch: the switch's own user, and the users and
// groups the settings add. Asked of each program's credentials as the
// kernel gives them (SO_PEERCRED), never of anything the program says.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace kvx {

struct PeerPolicy {
    uid_t self = 0;
    std::vector<uint32_t> users;
    std::vector<uint32_t> groups;

    // `gid` is the peer's primary group; its other groups are looked up.
    bool allows(uid_t uid, gid_t gid) const;
};

// The credentials of a connected Unix-domain socket's peer; false when the
// kernel will not tell them.
bool peerCredentials(int fd, pid_t& pid, uid_t& uid, gid_t& gid);

}  // namespace kvx
