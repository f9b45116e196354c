// The AGW server's clients: listening, reading, the queues out and letting
// a client go.
#include "switch/fronts/agw_server/agw_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "switch/log/log.h"
#include "switch/net/tcp_listener.h"

namespace kvx {
namespace {

// Runs the AGW clients' connections on one thread, driven by a poll loop. pollDescriptors lists
// what to wait for, serve reads what poll found, and pump then retries held frames, feeds the
// monitor, lets late or overflowed clients go and flushes the queues. Clients sit in fixed places
// of a table, and a place is free while its fd is -1. Bytes read pass through the client's reader
// to handle, and answers go through send into its output queue. A frame that cannot be finished
// yet sets holding, which stops further reading until pump gets it through.
constexpr int kAcceptsPerPass = 8;
constexpr int kListenBacklog = 16;

}  // namespace

AgwServer::AgwServer(const AgwServerSettings& settings, AgwPasswords& passwords, Station& station)
    : settings_(settings), passwords_(passwords), station_(station),
      clients_(settings.maxClients, settings.clientQueueBytes),
      logins_(passwords) {
    // One call takes a block of sender numbers, one for each place: with first = 3, place 2 sends
    // as 5. If the call fails, each place keeps the shared kHostPorts number it was built with,
    // and the server still runs.
    const int first = station_.addSenders(settings_.maxClients, kFramesQueued);
    if (first < 0)
        log::error("AGW server: the radio ports' queues have no room for %d more senders; its clients share "
                   "the host ports' (lower max_clients in [agw_server] or [kiss_server])",
                   settings_.maxClients);
    if (first >= 0)
        for (int i = 0; i < settings_.maxClients; ++i) client(i).sender = first + i;
    for (int& c : linkClient_) c = -1;
    station_.monitor().startReading(monitor_);
    station_.addHolder(*this);
}

AgwServer::~AgwServer() {
    // Closing comes first because drop hands link slots back through letGo while this object is
    // still registered as their holder.
    close();
    station_.removeHolder(*this);
}

bool AgwServer::open(std::string& error) {
    const int fd = listenTcp(settings_.host, settings_.port, kListenBacklog, boundPort_, error);
    if (fd < 0) {
        error = "[agw_server] " + error;
        return false;
    }
    listener_ = fd;
    log::info("AGW server at %s port %u%s, at most %d clients", settings_.host.c_str(),
                 boundPort_, settings_.passwordFile.empty() ? "" : " (login required)", settings_.maxClients);
    return true;
}

void AgwServer::close() {
    for (int i = 0; i < settings_.maxClients; ++i)
        if (client(i).fd >= 0) {
            // One last attempt to send what is queued; its result does not matter, since the
            // client is dropped next either way.
            client(i).output.flush(client(i).fd);
            drop(i, nullptr);
        }
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
}

int AgwServer::clientCount() const { return clients_.connected(); }

// ---- the loop ----

int AgwServer::pollDescriptors(pollfd* out, int max) {
    // The listener and the login thread are offered before the clients, so a short `max` leaves
    // out clients and not these two.
    clients_.startPoll(out, max);
    if (listener_ >= 0) clients_.offer(listener_, POLLIN, clients_.kListener);
    if (loginsStarted) clients_.offer(logins_.fd(), POLLIN, clients_.kLogins);
    for (int i = 0; i < settings_.maxClients && clients_.roomToPoll(); ++i) {
        const Client& c = client(i);
        if (c.fd < 0) continue;
        short events = c.holding ? 0 : POLLIN;
        if (!c.output.empty()) events = static_cast<short>(events | POLLOUT);
        // Nothing is read from a client while its data waits for a link, and
        // a hang-up it has sent must not wake the loop over and over: it is
        // seen once the link has taken the data.
        clients_.offer(events != 0 ? c.fd : -1, events, i);
    }
    return clients_.polledCount();
}

void AgwServer::serve(const pollfd* fds, int count) {
    // The clients first: one that has gone frees its place for a newcomer
    // waiting in the same pass.
    bool newcomers = false;
    clients_.forEachReady(fds, count, [&](int who) {
        if (who == clients_.kLogins)
            takeLoginAnswers();
        else if (who == clients_.kListener)
            newcomers = true;
        else
            readClient(who);
    });
    if (newcomers) acceptClients();
}

void AgwServer::pump() {
    // Answers are taken before held frames are retried, so a frame waiting on one can go on in
    // this same pass.
    if (loginsStarted) takeLoginAnswers();
    for (int i = 0; i < settings_.maxClients; ++i) {
        Client& c = client(i);
        // An overflowed client gets no further work here; it is dropped in the second loop below.
        if (c.fd >= 0 && c.holding && !c.overflowed) takeFrames(i);
    }
    feedMonitor();
    dropLate(station_.clock().milliseconds());
    for (int i = 0; i < settings_.maxClients; ++i) {
        Client& c = client(i);
        if (c.fd < 0) continue;
        // send only marks a client as overflowed, since it may run inside a link's callback. This
        // is where it is really let go.
        if (c.overflowed) {
            char why[128];
            std::snprintf(why, sizeof why,
                          "does not read what the switch sends (client_queue_bytes %zu are queued), and is dropped",
                          c.output.capacity());
            drop(i, why);
            continue;
        }
        if (!c.output.flush(c.fd)) {
            drop(i, "lost its connection");
            continue;
        }
        // Settled after the flush, because the room just gained may end the busy state of its
        // links.
        settleBusy(i);
    }
}

void AgwServer::takeLoginAnswers() {
    AgwLoginWorker::Answer a;
    const uint64_t now = station_.clock().milliseconds();
    while (logins_.take(a)) {
        // The penalties hear of an answer before the client is looked up, so a failed login counts
        // even when its client has hung up meanwhile.
        penalties_.answered(a.penalty, a.good, now);
        if (a.client < 0 || a.client >= settings_.maxClients) continue;
        Client& c = client(a.client);
        // The place may have been emptied or given to a newcomer since the check was asked for.
        // The ticket and the Checking state tie the answer to the login that caused it.
        if (c.fd < 0 || c.ticket != a.ticket || c.login != Client::Login::Checking) continue;
        c.login = Client::Login::Answered;
        c.loginGood = a.good;
    }
}

// Checked on each pass; the daemon's loop wakes at least once a second.
void AgwServer::dropLate(uint64_t now) {
    // A client that connected at 1000 ms and made no request goes on the first pass at or after
    // 6000. One that spoke but has no login under way goes at or after 11000. Without a password
    // file loggedIn is true from the start, so only the first limit applies.
    for (int i = 0; i < settings_.maxClients; ++i) {
        const Client& c = client(i);
        if (c.fd < 0) continue;
        // A login made in time is not timed while it waits for its check.
        const char* why = !c.spoke && now >= c.connectedAt + kFirstRequestMs ? "made no request"
                          : !c.loggedIn && c.login == Client::Login::None && now >= c.connectedAt + kLoginMs
                              ? "did not log in"
                              : nullptr;
        if (why == nullptr) continue;
        uint64_t skipped = 0;
        if (lateLog_.allow(now, skipped))
            log::warning("AGW client %s %s within %llu s of its connect, and is dropped%s", c.peer, why,
                         static_cast<unsigned long long>((c.spoke ? kLoginMs : kFirstRequestMs) / 1000),
                         skipped != 0 ? "; more such left out of the log" : "");
        // No reason is passed, since the line above has logged the drop or counted it as left out.
        drop(i, nullptr);
    }
}

void AgwServer::acceptClients() {
    // At most eight newcomers are taken in a pass, so a rush of connects cannot keep the other
    // clients waiting; the rest stay in the listen backlog for the next poll.
    for (int n = 0; n < kAcceptsPerPass; ++n) {
        sockaddr_storage from;
        bool failed = false;
        const int fd = acceptTcp(listener_, from, failed);
        if (fd < 0) {
            // A negative descriptor without `failed` just means that nobody is waiting.
            if (failed) log::error("AGW server: accept failed: %s", std::strerror(errno));
            return;
        }
        char peer[64], address[64];
        peerText(from, peer);
        peerHost(from, address);
        adopt(fd, peer, address);
    }
}

// Takes ownership of fd: it is either stored in a free place or closed here, so the caller must
// not use it after a false return.
bool AgwServer::adopt(int fd, const char* peer, const char* address) {
    if (address == nullptr) address = peer;
    int same = 0;
    for (int i = 0; i < settings_.maxClients; ++i)
        same += client(i).fd >= 0 && std::strcmp(client(i).address, address) == 0;
    uint64_t skipped = 0;
    // The newcomer is not in the count. With a bound of 4 it is let in beside 3 from its address
    // and refused beside 4.
    if (same >= settings_.maxClientsPerAddress) {
        if (refusalLog_.allow(station_.clock().milliseconds(), skipped))
            log::error("AGW client %s refused: %d clients from %s already (max_clients_per_address)%s", peer, same,
                       address, skipped != 0 ? "; more refusals left out of the log" : "");
        ::close(fd);
        return false;
    }
    // The first free place is reused, so whatever its last client left must be reset here. Only
    // `sender` is kept, as it belongs to the place and not to the client.
    for (int i = 0; i < settings_.maxClients; ++i) {
        Client& c = client(i);
        if (c.fd >= 0) continue;
        boundSendBuffer(fd, settings_.clientQueueBytes);
        c.fd = fd;
        std::snprintf(c.peer, sizeof c.peer, "%s", peer);
        std::snprintf(c.address, sizeof c.address, "%s", address);
        c.connectedAt = station_.clock().milliseconds();
        c.spoke = false;
        c.reader.reset();
        // Equal offsets mean an empty input buffer, which makes readClient receive afresh.
        c.inputAt = c.inputEnd = 0;
        c.output.clear();
        c.loggedIn = settings_.passwordFile.empty();
        c.login = Client::Login::None;
        c.loginGood = false;
        c.rawMonitor = c.textMonitor = false;
        c.callCount = 0;
        c.dropped = 0;
        c.holding = c.busySet = c.overflowed = c.toldNoLink = c.toldForeign = c.toldNoPort = false;
        c.heldOffset = 0;
        // Where a login is asked for, its line says who came: a flood of
        // guesses is not a flood of lines.
        if (c.loggedIn) log::info("AGW client %s connected", c.peer);
        return true;
    }
    if (refusalLog_.allow(station_.clock().milliseconds(), skipped))
        log::error("AGW client %s refused: already %d clients (max_clients)%s", peer, settings_.maxClients,
                   skipped != 0 ? "; more refusals left out of the log" : "");
    ::close(fd);
    return false;
}

void AgwServer::readClient(int index) {
    Client& c = client(index);
    // Input behind a held frame is still unparsed, so nothing may be received over it.
    if (c.holding || c.overflowed) return;
    if (c.inputAt == c.inputEnd) {
        const ssize_t n = ::recv(c.fd, c.input, sizeof c.input, MSG_DONTWAIT);
        if (n == 0) return drop(index, "went away");
        if (n < 0) {
            // Nothing to read yet, or a signal in between, is no failure; the next poll tries
            // again.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
            return drop(index, "lost its connection");
        }
        c.inputAt = 0;
        c.inputEnd = static_cast<size_t>(n);
    }
    takeFrames(index);
}

// The frames whole in what was read; false when the client is gone.
bool AgwServer::takeFrames(int index) {
    Client& c = client(index);
    // The reader still keeps the held frame's header and data, so handle gets the same frame again
    // before any new byte is fed. If it still cannot finish, holding stays set.
    if (c.holding) {
        if (!handle(index, c.reader.header(), c.reader.data())) return c.fd >= 0;
        c.holding = false;
    }
    while (c.fd >= 0 && c.inputAt < c.inputEnd) {
        const uint8_t* at = c.input + c.inputAt;
        size_t left = c.inputEnd - c.inputAt;
        const AgwFrameReader::Result r = c.reader.feed(at, left);
        // feed moves `at` and lowers `left` by what it took. With 100 bytes read and 40 left over,
        // the next frame starts at offset 60.
        c.inputAt = c.inputEnd - left;
        // The input is used up, and the part of a frame seen so far stays in the reader until the
        // next read.
        if (r == AgwFrameReader::Result::NeedMore) break;
        if (r == AgwFrameReader::Result::TooLong || !allowedLength(c.reader.header())) {
            char why[96];
            std::snprintf(why, sizeof why, "sent a '%c' frame of %lu data bytes, a length it cannot carry, and is dropped",
                          c.reader.header().kind >= 0x21 && c.reader.header().kind < 0x7F ? c.reader.header().kind : '?',
                          static_cast<unsigned long>(c.reader.header().dataLength));
            drop(index, why);
            return false;
        }
        if (!handle(index, c.reader.header(), c.reader.data())) {
            // handle returns false both for a client it dropped and for a frame that must wait; fd
            // tells the two apart.
            if (c.fd < 0) return false;
            c.holding = true;  // the rest of the input waits with it
            return true;
        }
    }
    return c.fd >= 0;
}

bool AgwServer::send(int index, char kind, uint8_t port, const char* from, const char* to, const uint8_t* data,
                     size_t length, uint8_t pid) {
    Client& c = client(index);
    if (c.fd < 0) return false;
    AgwHeader h;
    h.port = port;
    h.kind = kind;
    h.pid = pid;
    if (from != nullptr) setAgwCall(h.callFrom, from);
    if (to != nullptr) setAgwCall(h.callTo, to);
    h.dataLength = static_cast<uint32_t>(length);
    uint8_t head[kAgwHeaderSize];
    encodeAgwHeader(h, head);
    // Header and data are pushed together, so the queue never takes one without the other. Once a
    // push has failed nothing more is queued, even if it would fit, or the client would see a
    // stream with a frame missing.
    if (!c.overflowed && c.output.push(head, sizeof head, data, length)) return true;
    c.overflowed = true;
    return false;
}

void AgwServer::drop(int index, const char* why) {
    Client& c = client(index);
    // Dropping an empty place does nothing, so a second drop in the same pass is harmless.
    if (c.fd < 0) return;
    uint64_t skipped = 0;
    // Clients that are logged in always get their line; those that are not share a limited log, so
    // repeated guesses cannot fill it.
    if (why != nullptr && (c.loggedIn || loginLog_.allow(station_.clock().milliseconds(), skipped)))
        log::info("AGW client %s %s%s", c.peer, why, skipped != 0 ? "; more such left out of the log" : "");
    for (int slot = 0; slot < Station::kMaxLinks; ++slot)
        if (linkClient_[slot] == index) {
            // The slot is cleared before letGo, so a linkEvent arising from it finds no owner and
            // sends nothing to a client on its way out.
            linkClient_[slot] = -1;
            station_.letGo(slot);
        }
    ::close(c.fd);
    // This frees the place: the loops over clients and late login answers pass it by from here on.
    c.fd = -1;
    c.callCount = 0;
    c.holding = c.overflowed = false;
    c.output.clear();
    c.reader.reset();
}

}  // namespace kvx
