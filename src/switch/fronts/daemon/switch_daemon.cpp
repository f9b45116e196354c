// The resident switch's loop.
#include "switch/log/log.h"
#include "switch/fronts/daemon/switch_daemon.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/host/switch_host.h"

namespace kvx {
namespace {

constexpr int kMaxBackendDescriptors = 16;
constexpr int kMaxRadioPortsShown = 16;
constexpr int kLongestSleepMs = 1000;
constexpr int kStopPollMs = 20;
constexpr int kAcceptsPerPass = 8;
constexpr size_t kWhyLength = wire::kMaxText;
// How long a refused program is given to read its refusal and close.
constexpr uint64_t kRefusalLingerMs = 2000;

}  // namespace

SwitchDaemon::SwitchDaemon(std::unique_ptr<molt::ResidentSwitch> backend, molt::MonotonicClock& clock,
                           DaemonOptions options)
    : backend_(std::move(backend)),
      clock_(clock),
      options_(std::move(options)),
      table_(*backend_, clock_, options_.detachedIdleMs),
      snapshot_(std::make_unique<status::Snapshot>()) {
    backend_->upkeepOncePerPass();
}

SwitchDaemon::~SwitchDaemon() {
    if (signals_ >= 0) ::close(signals_);
}

bool SwitchDaemon::start(std::string& error) {
    if (!backend_->readSignature(options_.interrupt, signature_) ||
        std::memcmp(signature_, molt::kSwitchSignature, sizeof signature_) != 0) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", options_.interrupt);
        error = "the " + options_.backendName + " backend does not answer at interrupt " + hex +
                " (KVXCFG.BIN and the settings' \"interrupt\" must agree, and its TNC or server must be reachable)";
        return false;
    }
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    if (::sigprocmask(SIG_BLOCK, &stops, nullptr) != 0 ||
        (signals_ = ::signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC)) < 0) {
        error = std::string("cannot take the stop signals: ") + std::strerror(errno);
        return false;
    }
    const bool shared = !options_.policy.users.empty() || !options_.policy.groups.empty();
    if (!listener_.open(options_.socketPath, shared, error)) return false;
    if (agw_ && !agw_->open(error)) return false;
    if (kiss_ && !kiss_->open(error)) return false;
    if (web_ && !web_->open(error)) return false;
    log::info("%s backend at interrupt %02X, host ports 1-%d at %s",
                 options_.backendName.c_str(), options_.interrupt, kHostPortCount, options_.socketPath.c_str());
    return true;
}

int SwitchDaemon::timeoutMs(int maxWaitMs) {
    if (more_) return 0;
    int timeout = kLongestSleepMs;
    const int next = backend_->millisecondsToNextEvent();
    if (next >= 0 && next < timeout) timeout = next;
    const int kiss = kiss_ ? kiss_->millisecondsToNextEvent() : -1;
    if (kiss >= 0 && kiss < timeout) timeout = kiss;
    const int web = web_ ? web_->millisecondsToNextEvent() : -1;
    if (web >= 0 && web < timeout) timeout = web;
    // Woken for the hellos' and the refusals' deadlines, not only by traffic.
    const uint64_t now = clock_.milliseconds();
    auto until = [&](uint64_t at) {
        const uint64_t wait = at > now ? at - now : 0;
        if (wait < static_cast<uint64_t>(timeout)) timeout = static_cast<int>(wait);
    };
    for (const Client& c : clients_) {
        if (c.stream.isOpen() && !c.greeted) until(c.helloBy);
        if (c.stream.isOpen() && c.held) until(c.wokenAt + options_.recordBatchMs);
    }
    for (const Lingerer& l : lingering_)
        if (l.stream.isOpen()) until(l.closeBy);
    if (stopping_ && timeout > kStopPollMs) timeout = kStopPollMs;
    if (maxWaitMs >= 0 && maxWaitMs < timeout) timeout = maxWaitMs;
    return timeout;
}

bool SwitchDaemon::beginStop() {
    if (stopping_) return false;  // a second signal: stop now
    stopping_ = true;
    stopDeadline_ = clock_.milliseconds() + static_cast<uint64_t>(options_.stopGraceMs);
    log::info("stopping: ending every link");
    table_.endLinks();
    // AGW clients are let go at once: their links end with them.
    if (agw_) agw_->close();
    if (kiss_) kiss_->close();
    if (web_) web_->close();
    return true;
}

int SwitchDaemon::run() {
    while (pass(-1)) {
    }
    finish();
    return 0;
}

bool SwitchDaemon::pass(int maxWaitMs) {
    if (!backend_) return false;
    pollfd fds[2 + kMaxBackendDescriptors + kMaxClients + kLingerPlaces + kAgwServerMaxDescriptors + 1 +
               kKissServerMaxClients + kWebMaxDescriptors];
    int backendFds[kMaxBackendDescriptors];
    int clientAt[kMaxClients];
    int count = 0;
    fds[count++] = {signals_, POLLIN, 0};
    fds[count++] = {stopping_ ? -1 : listener_.fd(), POLLIN, 0};
    const int backendCount = backend_->descriptors(backendFds, kMaxBackendDescriptors);
    for (int i = 0; i < backendCount && i < kMaxBackendDescriptors; ++i) fds[count++] = {backendFds[i], POLLIN, 0};
    const int firstClient = count;
    for (int i = 0; i < kMaxClients; ++i) {
        Client& c = clients_[i];
        if (!c.stream.isOpen()) continue;
        short events = c.stream.inputFull() ? 0 : POLLIN;
        if (c.stream.queued() != 0 && !c.held) events = static_cast<short>(events | POLLOUT);
        clientAt[count - firstClient] = i;
        fds[count++] = {c.stream.fd(), events, 0};
    }
    const int firstLingerer = count;
    for (const Lingerer& l : lingering_) {
        short events = l.halfClosed ? POLLIN : 0;
        if (l.stream.queued() != 0) events = static_cast<short>(events | POLLOUT);
        fds[count++] = {l.stream.isOpen() ? l.stream.fd() : -1, events, 0};
    }
    const int firstAgw = count;
    const int agwCount = agw_ ? agw_->pollDescriptors(fds + count, kAgwServerMaxDescriptors) : 0;
    count += agwCount;
    const int firstKiss = count;
    const int kissCount = kiss_ ? kiss_->pollDescriptors(fds + count, 1 + kKissServerMaxClients) : 0;
    count += kissCount;
    const int firstWeb = count;
    const int webCount = web_ ? web_->pollDescriptors(fds + count, kWebMaxDescriptors) : 0;
    count += webCount;

    if (::poll(fds, static_cast<nfds_t>(count), timeoutMs(maxWaitMs)) < 0 && errno != EINTR) {
        log::error("poll failed: %s", std::strerror(errno));
        return false;
    }
    if ((fds[0].revents & POLLIN) != 0) {
        signalfd_siginfo info{};
        if (::read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info) && !beginStop()) return false;
    }
    if ((fds[1].revents & POLLIN) != 0) acceptClients();
    for (int k = firstClient; k < firstLingerer; ++k)
        if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) != 0) readClient(clientAt[k - firstClient]);
    dropSilent(clock_.milliseconds());
    if (agw_) agw_->serve(fds + firstAgw, agwCount);
    if (kiss_) kiss_->serve(fds + firstKiss, kissCount);
    if (web_) web_->serve(fds + firstWeb, webCount);

    // The backend works whether or not any host port is attached: a far
    // station's connect is answered, and the radio heard, with no terminal.
    backend_->upkeep();
    more_ = table_.pump();
    feedClients();
    if (agw_) agw_->pump();
    if (kiss_) kiss_->pump();
    if (stationStatus_) stationStatus_->update(clock_.milliseconds());
    if (web_) web_->pump();
    return !(stopping_ && (!table_.anyLink() || clock_.milliseconds() >= stopDeadline_));
}

void SwitchDaemon::finish() {
    if (!backend_) return;
    for (int i = 0; i < kMaxClients; ++i)
        if (clients_[i].stream.isOpen()) {
            clients_[i].stream.flush();
            drop(i, nullptr);
        }
    if (table_.anyLink()) log::warning("links still up at the end of the stop are dropped");
    web_.reset();
    agw_.reset();
    kiss_.reset();
    // The backend's own end: its last frames, and the capture file closed.
    backend_.reset();
    listener_.close();
    log::info("stopped");
}

void SwitchDaemon::acceptClients() {
    for (int n = 0; n < kAcceptsPerPass; ++n) {
        const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                log::error("accept failed: %s", std::strerror(errno));
            return;
        }
        adopt(fd);
    }
}

const char* SwitchDaemon::noPlaceFor(uid_t uid, char (&why)[wire::kMaxText + 1]) const {
    int open = 0, mine = 0, silent = 0;
    for (const Client& c : clients_) {
        if (!c.stream.isOpen()) continue;
        ++open;
        if (c.uid != uid) continue;
        ++mine;
        silent += !c.greeted;
    }
    if (open >= kMaxClients) {
        std::snprintf(why, sizeof why, "the switch serves %d programs already: end one, then try again", kMaxClients);
        return why;
    }
    if (uid == options_.policy.self) return nullptr;
    if (open >= kMaxClients - kKeptForSelf) {
        std::snprintf(why, sizeof why,
                      "the switch's %d places for other users are all taken (%d are kept for its own user): "
                      "end a program, then try again",
                      kMaxClients - kKeptForSelf, kKeptForSelf);
        return why;
    }
    if (mine >= kMaxPerUser) {
        std::snprintf(why, sizeof why, "user %lu holds %d places already, as many as one user may: end one first",
                      static_cast<unsigned long>(uid), mine);
        return why;
    }
    if (silent >= kMaxSilentPerUser) {
        std::snprintf(why, sizeof why,
                      "user %lu has %d connections that have not said hello yet: wait for them, then try again",
                      static_cast<unsigned long>(uid), silent);
        return why;
    }
    return nullptr;
}

void SwitchDaemon::adopt(int fd) {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    char why[wire::kMaxText + 1];
    const char* refusal = nullptr;
    const char* logged = nullptr;  // the log's word for it, where not the refusal's
    if (!peerCredentials(fd, pid, uid, gid)) {
        refusal = "the switch cannot learn who you are (SO_PEERCRED failed)";
    } else if (!options_.policy.allows(uid, gid)) {
        std::snprintf(why, sizeof why,
                      "user %lu may not use this switch: add it to [resident] allow_users or allow_groups",
                      static_cast<unsigned long>(uid));
        refusal = why;
        logged = "not allowed by the settings";
    } else {
        refusal = noPlaceFor(uid, why);
    }
    if (refusal != nullptr) {
        // Refused before it has a place, so that a refused program, however
        // often it comes back, holds none.
        uint64_t skipped = 0;
        if (refusalLog_.allow(clock_.milliseconds(), skipped))
            log::error("refused pid %ld of user %lu: %s%s", static_cast<long>(pid), static_cast<unsigned long>(uid),
                       logged != nullptr ? logged : refusal, skipped != 0 ? " (and more refusals, left out of the log)" : "");
        return refuseFd(fd, refusal);
    }
    int slot = 0;
    while (clients_[slot].stream.isOpen()) ++slot;  // noPlaceFor() found one free
    Client& c = clients_[slot];
    c.reset();
    c.stream.open(fd);
    c.pid = pid;
    c.uid = uid;
    c.helloBy = clock_.milliseconds() + kHelloDeadlineMs;
}

void SwitchDaemon::dropSilent(uint64_t now) {
    for (Client& c : clients_) {
        if (!c.stream.isOpen() || c.greeted || now < c.helloBy) continue;
        uint64_t skipped = 0;
        if (silentLog_.allow(now, skipped))
            log::warning("pid %ld of user %lu said no hello within %llu ms, and is dropped%s",
                         static_cast<long>(c.pid), static_cast<unsigned long>(c.uid),
                         static_cast<unsigned long long>(kHelloDeadlineMs),
                         skipped != 0 ? " (and more such, left out of the log)" : "");
        c.reset();
    }
}

void SwitchDaemon::refuse(int index, const char* why, uint8_t version) {
    Client& c = clients_[index];
    const int fd = c.stream.release();
    c.reset();
    refuseFd(fd, why, version);
}

void SwitchDaemon::refuseFd(int fd, const char* why, uint8_t version) {
    Lingerer* place = nullptr;
    for (Lingerer& l : lingering_)
        if (!l.stream.isOpen()) {
            place = &l;
            break;
        }
    if (place == nullptr) {
        // The one that has had longest to read its refusal makes way.
        place = &lingering_[0];
        for (Lingerer& l : lingering_)
            if (l.closeBy < place->closeBy) place = &l;
    }
    place->stream.open(fd);
    place->halfClosed = false;
    place->closeBy = clock_.milliseconds() + kRefusalLingerMs;
    place->stream.send(wire::text(wire::Kind::Refused, why), version);
}

void SwitchDaemon::linger(Lingerer& l) {
    // Closing with the program's bytes unread would reset the connection
    // and lose the refusal on its way: the write side is shut instead, and
    // what the program still sends is read and dropped until it closes.
    if (!l.halfClosed) {
        ::shutdown(l.stream.fd(), SHUT_WR);
        l.halfClosed = true;
    }
    uint8_t discard[512];
    for (int i = 0; i < 8; ++i) {
        const ssize_t n = ::recv(l.stream.fd(), discard, sizeof discard, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return l.stream.close();
        if (n < 0) break;
    }
    if (clock_.milliseconds() >= l.closeBy) l.stream.close();
}

void SwitchDaemon::readClient(int index) {
    Client& c = clients_[index];
    const wire::WireStream::Read r = c.stream.fill();
    if (r == wire::WireStream::Read::Closed || r == wire::WireStream::Read::Failed) {
        drop(index, r == wire::WireStream::Read::Closed ? "went away" : "lost its connection");
        return;
    }
    for (;;) {
        const char* why = nullptr;
        const wire::Decoded d = c.stream.peek(wire::Reader::Switch, message_, why);
        if (d == wire::Decoded::NeedMore) return;
        if (d == wire::Decoded::Malformed && why == wire::kOtherVersion && !c.greeted) {
            char line[kWhyLength];
            std::snprintf(line, sizeof line,
                          "this program speaks version %u of the switch's socket protocol, the switch version %u: "
                          "run a moltterm and a kvxswitch of the same build",
                          c.stream.peerVersion(), wire::kVersion);
            uint64_t skipped = 0;
            if (refusalLog_.allow(clock_.milliseconds(), skipped))
                log::error("refused pid %ld: %s%s", static_cast<long>(c.pid), line,
                           skipped != 0 ? " (and more refusals, left out of the log)" : "");
            return refuse(index, line, c.stream.peerVersion());
        }
        if (d == wire::Decoded::Malformed) {
            char line[kWhyLength];
            std::snprintf(line, sizeof line, "sent a malformed message (%s) and is dropped", why);
            drop(index, line);
            return;
        }
        c.stream.take();
        handle(index, message_);
        if (!c.stream.isOpen()) return;
    }
}

void SwitchDaemon::handle(int index, const wire::Message& m) {
    Client& c = clients_[index];
    if (!c.greeted) {
        if (m.kind != wire::Kind::Hello) return drop(index, "made a request before its hello, and is dropped");
        return greet(index, m);
    }
    if (m.kind == wire::Kind::StatusRequest) return sendStatus(index);
    if (m.kind == wire::Kind::Hello) return drop(index, "said hello twice, and is dropped");
    if (c.port == 0) return drop(index, "made a host port request without holding a port, and is dropped");
    switch (m.kind) {
        case wire::Kind::SetPortFlags: {
            wire::Message& done = outgoing_;
            done.kind = wire::Kind::PortFlagsDone;
            done.result = table_.setPortFlags(c.port, m.dx, m.cx);
            if (m.dx == 0) {
                log::info("host port %u left by %s (pid %ld)%s", c.port, c.programId,
                             static_cast<long>(c.pid), table_.at(c.port).attached ? "; its link stays up" : "");
                c.port = 0;
            }
            // A full stream here means the program does not read at all.
            if (!c.stream.send(done)) drop(index, "does not read what the switch sends, and is dropped");
            return;
        }
        case wire::Kind::SendData: return table_.sendData(c.port, m.bytes, m.length);
        case wire::Kind::SessionRequest: return table_.sessionRequest(c.port, m.dx);
        case wire::Kind::AckState: return table_.ackState(c.port);
        case wire::Kind::Taken:
            if (!table_.taken(c.port, m.count)) drop(index, "said it took more data than it was sent, and is dropped");
            return;
        case wire::Kind::F4Request: return table_.f4Request(c.port, m.dx);
        default: return drop(index, "sent a message of the switch's own kind, and is dropped");
    }
}

void SwitchDaemon::greet(int index, const wire::Message& m) {
    Client& c = clients_[index];
    std::memcpy(c.programId, m.bytes, m.length);
    c.programId[m.length] = '\0';
    if (c.programId[0] == '\0') std::snprintf(c.programId, sizeof c.programId, "program");
    if (m.port != 0) {
        PortTable::Owner owner;
        owner.client = index;
        owner.pid = c.pid;
        std::memcpy(owner.programId, c.programId, sizeof owner.programId);
        char why[kWhyLength];
        if (!table_.claim(m.port, owner, why, sizeof why, m.session, m.count, m.told)) {
            uint64_t skipped = 0;
            if (refusalLog_.allow(clock_.milliseconds(), skipped))
                log::error("refused %s (pid %ld): %s%s", c.programId, static_cast<long>(c.pid), why,
                           skipped != 0 ? " (and more refusals, left out of the log)" : "");
            return refuse(index, why);
        }
        c.port = m.port;
        const PortTable::Port& p = table_.at(m.port);
        log::info("host port %u claimed by %s (pid %ld)%s", m.port, c.programId,
                     static_cast<long>(c.pid), p.linkCx != 0 ? ", its link still up" : "");
    }
    c.greeted = true;
    wire::Message& welcome = outgoing_;
    welcome.kind = wire::Kind::Welcome;
    std::memcpy(welcome.signature, signature_, sizeof signature_);
    welcome.interrupt = options_.interrupt;
    welcome.port = m.port;
    welcome.session = m.port != 0 ? table_.at(m.port).session : 0;
    c.stream.send(welcome);
}

void SwitchDaemon::sendStatus(int index) {
    Client& c = clients_[index];
    c.askedStatus = true;
    char line[wire::kMaxText + 1];
    int programs = 0;
    for (int i = 0; i < kMaxClients; ++i) programs += clients_[i].stream.isOpen() && clients_[i].port != 0;
    std::snprintf(line, sizeof line, "kvxswitch: %s backend, interrupt %02X, socket %s, %d program(s) on host ports",
                  options_.backendName.c_str(), options_.interrupt, options_.socketPath.c_str(), programs);
    c.stream.send(wire::text(wire::Kind::StatusLine, line));
    if (agw_) {
        std::snprintf(line, sizeof line, "AGW server on TCP port %u: %d client(s)", agw_->port(), agw_->clientCount());
        c.stream.send(wire::text(wire::Kind::StatusLine, line));
    }
    if (kiss_) {
        std::snprintf(line, sizeof line, "KISS server on TCP port %u: %d client(s)", kiss_->port(), kiss_->clientCount());
        c.stream.send(wire::text(wire::Kind::StatusLine, line));
    }
    if (web_) {
        std::snprintf(line, sizeof line, "station page on TCP port %u: %d client(s), %d monitor stream(s)",
                      web_->port(), web_->clientCount(), web_->streamCount());
        c.stream.send(wire::text(wire::Kind::StatusLine, line));
    }
    fill(*snapshot_);
    for (int i = 0; i < snapshot_->hostPortCount && c.stream.hasRoom(); ++i) {
        const status::HostPortStatus& h = snapshot_->hostPorts[i];
        char program[status::kTextSize + 32];
        if (h.program[0] != '\0')
            std::snprintf(program, sizeof program, "%s (pid %ld)", h.program, h.pid);
        else
            std::snprintf(program, sizeof program, "no program");
        std::snprintf(line, sizeof line,
                      "port %2u  %-32s  link %-10s  kept %zu bytes (%zu sent, not yet taken)  %zu records queued",
                      h.port, program, h.link[0] != '\0' ? h.link : "none", h.keptBytes, h.sentNotTaken,
                      h.queuedRecords);
        c.stream.send(wire::text(wire::Kind::StatusLine, line));
    }
    if (snapshot_->hostPortCount == 0 && c.stream.hasRoom())
        c.stream.send(wire::text(wire::Kind::StatusLine, "no host port in use"));
    molt::RadioPortCount radio[kMaxRadioPortsShown];
    const int radioCount = backend_->radioPortCounts(radio, kMaxRadioPortsShown);
    for (int i = 0; i < radioCount && c.stream.hasRoom(); ++i) {
        std::snprintf(line, sizeof line, "radio port %u  heard %llu frames  sent %llu frames", radio[i].port,
                      static_cast<unsigned long long>(radio[i].heard), static_cast<unsigned long long>(radio[i].sent));
        c.stream.send(wire::text(wire::Kind::StatusLine, line));
    }
    if (radioCount == 0 && c.stream.hasRoom()) {
        std::snprintf(line, sizeof line, "radio port frame counts: not told by the %s backend (see the capture file)",
                      options_.backendName.c_str());
        c.stream.send(wire::text(wire::Kind::StatusLine, line));
    }
    statusLines(c.stream);
    wire::Message& end = outgoing_;
    end.kind = wire::Kind::StatusEnd;
    if (!c.stream.send(end)) drop(index, "asked for more status than it reads, and is dropped");
}

void SwitchDaemon::feedClients() {
    for (int i = 0; i < kMaxClients; ++i) {
        Client& c = clients_[i];
        if (!c.stream.isOpen()) continue;
        size_t size = 0;
        bool record = false;
        if (c.port != 0)
            while (c.stream.hasRoom()) {
                const uint8_t* bytes = table_.nextEncoded(c.port, size, record);
                if (bytes == nullptr || !c.stream.sendEncoded(bytes, size)) break;
                if (record) c.recordBytes += size;
            }
        // Each write wakes the program: records alone wait for the batch,
        // anything else (its text, its answers) goes at once and takes them.
        const uint64_t now = clock_.milliseconds();
        const size_t queued = c.stream.queued();
        c.held = queued != 0 && queued == c.recordBytes && c.stream.hasRoom() &&
                 now < c.wokenAt + options_.recordBatchMs;
        if (c.held) continue;
        if (!c.stream.flush()) {
            drop(i, "lost its connection");
            continue;
        }
        if (c.stream.queued() != queued) c.wokenAt = now;
        if (c.stream.queued() == 0) c.recordBytes = 0;
    }
    for (Lingerer& l : lingering_) {
        if (!l.stream.isOpen()) continue;
        if (!l.stream.flush()) l.stream.close();
        else if (l.stream.queued() == 0) linger(l);
        else if (clock_.milliseconds() >= l.closeBy) l.stream.close();
    }
}

void SwitchDaemon::drop(int index, const char* why) {
    Client& c = clients_[index];
    // A status query that has its answer and closes is no program gone.
    if (why != nullptr && !(c.askedStatus && c.port == 0)) {
        char where[24] = "";
        if (c.port != 0) std::snprintf(where, sizeof where, ", host port %u", c.port);
        log::info("%s (pid %ld%s) %s", c.programId[0] != '\0' ? c.programId : "program",
                     static_cast<long>(c.pid), where, why);
    }
    if (c.port != 0) {
        const uint8_t port = c.port;
        table_.release(port, index);
        if (table_.at(port).attached)
            log::info("host port %u keeps its link for the next program", port);
    }
    c.reset();
}

}  // namespace kvx
