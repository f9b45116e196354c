// The KISS server's clients: listening, reading, the queues out and letting
// a client go.
#include "switch/fronts/kiss_server/kiss_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "switch/log/log.h"
#include "switch/net/tcp_listener.h"

namespace kvx {
namespace {

constexpr int kAcceptsPerPass = 8;
constexpr int kListenBacklog = 16;

}  // namespace

KissServer::KissServer(const KissServerSettings& settings, Station& station)
    : settings_(settings),
      station_(station),
      clients_(settings.maxClients, settings.clientQueueBytes) {
    const int first = station_.addSenders(settings_.maxClients, settings_.maxFramesQueued);
    if (first < 0)
        log::error("KISS server: the radio ports' queues have no room for %d more senders; its clients share "
                   "the host ports' (lower max_clients in [kiss_server] or [agw_server])",
                   settings_.maxClients);
    if (first >= 0)
        for (int i = 0; i < settings_.maxClients; ++i) client(i).sender = first + i;
    station_.monitor().startReading(monitor_);
}

KissServer::~KissServer() { close(); }

bool KissServer::open(std::string& error) {
    if (settings_.radioPort > station_.radioPortCount()) {
        error = "[kiss_server] port = " + std::to_string(settings_.radioPort) + " names no radio port: the backend has " +
                std::to_string(station_.radioPortCount()) + " (give one of 1-" +
                std::to_string(station_.radioPortCount()) + ", or leave port out for them all)";
        return false;
    }
    const int fd = listenTcp(settings_.host, settings_.port, kListenBacklog, boundPort_, error);
    if (fd < 0) {
        error = "[kiss_server] " + error;
        return false;
    }
    listener_ = fd;
    char ports[48];
    if (settings_.radioPort != 0 || station_.radioPortCount() == 1)
        std::snprintf(ports, sizeof ports, "radio port %u at KISS port 0",
                      settings_.radioPort != 0 ? settings_.radioPort : 1u);
    else
        std::snprintf(ports, sizeof ports, "radio ports 1-%d at KISS ports 0-%d", station_.radioPortCount(),
                      station_.radioPortCount() - 1);
    log::info("KISS server at %s port %u: %s, at most %d clients%s", settings_.host.c_str(), boundPort_, ports,
              settings_.maxClients, settings_.passParameters ? ", TNC parameters passed on" : "");
    return true;
}

void KissServer::close() {
    for (int i = 0; i < settings_.maxClients; ++i)
        if (client(i).fd >= 0) {
            client(i).output.flush(client(i).fd);
            drop(i, nullptr);
        }
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
}

int KissServer::clientCount() const { return clients_.connected(); }

// ---- the loop ----

int KissServer::pollDescriptors(pollfd* out, int max) {
    clients_.startPoll(out, max);
    if (listener_ >= 0) clients_.offer(listener_, POLLIN, clients_.kListener);
    for (int i = 0; i < settings_.maxClients && clients_.roomToPoll(); ++i) {
        const Client& c = client(i);
        if (c.fd < 0) continue;
        // Input still to take waits for the radios, and a hang-up behind it
        // must not wake the loop over and over: it is seen once that is taken.
        short events = c.inputAt < c.inputEnd ? 0 : POLLIN;
        if (!c.output.empty()) events = static_cast<short>(events | POLLOUT);
        clients_.offer(events != 0 ? c.fd : -1, events, i);
    }
    return clients_.polledCount();
}

void KissServer::serve(const pollfd* fds, int count) {
    // The clients first: one that has gone frees its place for a newcomer
    // waiting in the same pass.
    bool newcomers = false;
    clients_.forEachReady(fds, count, [&](int who) {
        if (who == clients_.kListener)
            newcomers = true;
        else
            readClient(who);
    });
    if (newcomers) acceptClients();
}

void KissServer::pump() {
    for (int i = 0; i < settings_.maxClients; ++i) {
        const Client& c = client(i);
        if (c.fd >= 0 && !c.overflowed && c.inputAt < c.inputEnd) takeFrames(i);
    }
    feedMonitor(-1);
    for (int i = 0; i < settings_.maxClients; ++i) {
        Client& c = client(i);
        if (c.fd < 0) continue;
        if (c.overflowed) {
            char why[200];
            std::snprintf(why, sizeof why,
                          "does not read what the switch sends (client_queue_bytes %zu are queued), and is dropped; "
                          "a program that reads slowly needs a larger client_queue_bytes",
                          c.output.capacity());
            ++counts_.droppedClients;
            log::warning("KISS client %s %s", c.peer, why);
            drop(i, nullptr);
            continue;
        }
        if (!c.output.flush(c.fd)) drop(i, "lost its connection");
    }
}

int KissServer::millisecondsToNextEvent() const {
    for (int i = 0; i < settings_.maxClients; ++i)
        if (client(i).fd >= 0 && client(i).inputAt < client(i).inputEnd) return kHeldPollMs;
    return -1;
}

void KissServer::acceptClients() {
    for (int n = 0; n < kAcceptsPerPass; ++n) {
        sockaddr_storage from;
        bool failed = false;
        const int fd = acceptTcp(listener_, from, failed);
        if (fd < 0) {
            if (failed)
                log::error("KISS server: accept failed: %s (the switch goes on; check the limit on open files)",
                           std::strerror(errno));
            return;
        }
        char peer[64];
        peerText(from, peer);
        // KISS has no login: what the address lets in is all the check
        // there is, so a peer from elsewhere is refused unless allowed.
        if (!settings_.allowRemote && !loopbackPeer(from)) {
            log::warning("KISS client %s refused: not on loopback (allow_remote is false in [kiss_server])", peer);
            ::close(fd);
            continue;
        }
        adopt(fd, peer);
    }
}

bool KissServer::adopt(int fd, const char* peer) {
    for (int i = 0; i < settings_.maxClients; ++i) {
        Client& c = client(i);
        if (c.fd >= 0) continue;
        boundSendBuffer(fd, settings_.clientQueueBytes);
        c.fd = fd;
        c.connectedAt = station_.clock().milliseconds();
        std::snprintf(c.peer, sizeof c.peer, "%s", peer);
        c.decoder.reset();
        c.inputAt = c.inputEnd = 0;
        c.output.clear();
        c.overflowed = c.toldMalformed = c.toldParameters = c.toldUnsent = false;
        log::info("KISS client %s connected", c.peer);
        return true;
    }
    log::error("KISS client %s refused: already %d clients (raise max_clients in [kiss_server])", peer,
               settings_.maxClients);
    ::close(fd);
    return false;
}

void KissServer::readClient(int index) {
    Client& c = client(index);
    if (c.overflowed || c.inputAt < c.inputEnd) return;
    const ssize_t n = ::recv(c.fd, c.input, sizeof c.input, MSG_DONTWAIT);
    if (n == 0) return drop(index, "went away");
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        return drop(index, "lost its connection");
    }
    c.inputAt = 0;
    c.inputEnd = static_cast<size_t>(n);
    takeFrames(index);
}

// Fed to the decoder up to one FEND at a time, so that at most one frame
// ends in each piece and the bound on frames waiting holds between them.
void KissServer::takeFrames(int index) {
    Client& c = client(index);
    while (c.fd >= 0 && !c.overflowed && c.inputAt < c.inputEnd && !held(index)) {
        const uint8_t* at = c.input + c.inputAt;
        const auto* fend = static_cast<const uint8_t*>(std::memchr(at, kiss::kFend, c.inputEnd - c.inputAt));
        const size_t length = fend != nullptr ? static_cast<size_t>(fend - at) + 1 : c.inputEnd - c.inputAt;
        reading_ = index;
        c.decoder.feed(at, length, *this);
        reading_ = -1;
        c.inputAt += length;
    }
}

bool KissServer::held(int index) const {
    int waiting = 0;
    for (int port = 1; port <= station_.radioPortCount(); ++port)
        waiting += station_.framesQueued(static_cast<uint8_t>(port), client(index).sender);
    return waiting >= settings_.maxFramesQueued;
}

void KissServer::drop(int index, const char* why) {
    Client& c = client(index);
    if (c.fd < 0) return;
    if (why != nullptr) log::info("KISS client %s %s", c.peer, why);
    ::close(c.fd);
    c.fd = -1;
    c.overflowed = false;
    c.inputAt = c.inputEnd = 0;
    c.output.clear();
    c.decoder.reset();
}

}  // namespace kvx
