// What the AGW, KISS and web servers' test rigs do alike: hand the server
// one end of a socketpair as a client that has connected, and run the
// daemon's loop over it one pass at a time.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <initializer_list>

#include "tests/switch/agw_tnc/fake_agw_server.h"

namespace kvxtest {

// The test's end, or -1 when the server refused the client. `sendBuffer`:
// a small socket buffer on the server's side (set after the server has
// sized it), so that a client that does not read fills the server's queue
// soon.
template <class Server>
int adoptSocketpair(Server& server, int sendBuffer = 0) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -1;
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    if (!server.adopt(fds[0], "test")) {
        ::close(fds[1]);
        return -1;
    }
    if (sendBuffer > 0) ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    return fds[1];
}

// The server's part of one pass: its descriptors polled without waiting and
// what is ready served.
template <size_t MaxDescriptors, class Server>
void servePass(Server& server) {
    pollfd fds[MaxDescriptors];
    const int n = server.pollDescriptors(fds, static_cast<int>(MaxDescriptors));
    ::poll(fds, static_cast<nfds_t>(n), 0);
    server.serve(fds, n);
}

// Steps until `done`, each reader given reading what has come after each
// step; false when `ms` pass first.
template <class Reader>
bool stepUntil(const std::function<bool()>& done, const std::function<void()>& step,
               std::initializer_list<Reader*> readers, int ms) {
    return eventually(
        done,
        [&] {
            step();
            for (Reader* r : readers) r->read();
        },
        ms);
}

}  // namespace kvxtest
