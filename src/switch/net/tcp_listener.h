// Listening for TCP connections at an address of the settings, without
// blocking, and naming the peer of one accepted, for the fronts that serve
// programs over TCP.
#pragma once
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvx {

// A non-blocking listening socket at `host`:`port` (port 0: one the system
// picks), whose port is given in `bound`; -1 with the reason in `error`.
int listenTcp(const std::string& host, uint16_t port, int backlog, uint16_t& bound, std::string& error);

// One waiting connection, non-blocking, and its peer's address; -1 when
// none waits, or with `failed` set when the system refused (errno says why).
int acceptTcp(int listener, sockaddr_storage& from, bool& failed);

// What the kernel keeps for a peer that does not read is bounded like the
// front's own queue for it (to at most 256 KiB), so that the queue's size
// says how far behind a peer may fall.
void boundSendBuffer(int fd, size_t queueBytes);

// "127.0.0.1 port 40000", for the log.
void peerText(const sockaddr_storage& address, char (&out)[64]);
// "127.0.0.1" alone, for counting a peer's connections.
void peerHost(const sockaddr_storage& address, char (&out)[64]);

// Whether an accepted peer is on this machine's loopback.
bool loopbackPeer(const sockaddr_storage& address);

}  // namespace kvx
