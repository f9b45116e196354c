// The resident switch's listening socket: its folder (made only its owner's,
// 0700, when missing; refused when another user owns it or others may write
// in it), the replacement of a socket a dead switch left, and
// the refusal to start beside a live one.
#pragma once
#include <sys/types.h>

#include <string>

namespace kvx {

class Listener {
public:
    Listener() = default;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();

    // `shared`: the settings allow other users or groups, so the socket is
    // opened to the folder's group (0660) instead of the owner only (0600).
    bool open(const std::string& path, bool shared, std::string& error);
    // Whether open could take the place, said before anything else is
    // opened (a second switch must not touch the first one's TNC): false,
    // with the reason, when a switch answers there or it is not a socket.
    // The folder is made when missing; a stale socket is left for open.
    static bool placeFree(const std::string& path, std::string& error);
    // Removes the socket if it is still the one this opened.
    void close();
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
    ino_t inode_ = 0;
};

}  // namespace kvx
