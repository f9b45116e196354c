// What the AGW server does with each request a client makes.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/format/byte_order.h"
#include "switch/log/log.h"
#include "switch/fronts/agw_server/agw_server.h"

namespace kvx {
namespace {

constexpr size_t kLoginField = 255;  // user, then password, each NUL padded
constexpr size_t kViaCall = kAgwCallSize;
constexpr size_t kMaxVia = 1 + static_cast<size_t>(ax25::kMaxPath) * kViaCall;
constexpr size_t kMaxOtherData = 512;
// The version a client is told: that of the AGW engines whose protocol this is.
constexpr uint16_t kVersionMajor = 2005;
constexpr uint16_t kVersionMinor = 127;
constexpr uint8_t kRegistered = 1;

// The field's callsign, padded with spaces or ended by a NUL; what follows
// the NUL is not looked at, as clients leave it as it was. "BAD CALL!" is
// no callsign (not BAD).
bool callOf(const char (&field)[kAgwCallSize], Callsign& out) {
    const std::string_view text = agwCall(field);
    for (size_t i = text.size(); i < kAgwCallSize && field[i] != '\0'; ++i)
        if (field[i] != ' ') return false;
    return parseCallsign(text, out);
}

// A login name as the log may show it: printable ASCII only.
void printableName(const uint8_t* data, size_t length, char (&out)[kLoginField + 1]) {
    size_t n = 0;
    for (size_t i = 0; i < length && data[i] != 0; ++i) out[n++] = data[i] >= 0x20 && data[i] < 0x7F ? static_cast<char>(data[i]) : '?';
    out[n] = '\0';
}

size_t fieldLength(const uint8_t* data, size_t length) {
    size_t n = 0;
    while (n < length && data[n] != 0) ++n;
    return n;
}

// One count byte, then that many ten-byte calls; false when they are not.
bool parseVia(const uint8_t* data, size_t length, ax25::LinkPath& path, size_t& used) {
    if (length < 1 || data[0] < 1 || data[0] > ax25::kMaxPath) return false;
    const size_t count = data[0];
    if (length < 1 + count * kViaCall) return false;
    path.count = static_cast<int>(count);
    for (size_t i = 0; i < count; ++i) {
        char field[kAgwCallSize];
        std::memcpy(field, data + 1 + i * kViaCall, kAgwCallSize);
        if (!callOf(field, path.calls[i])) return false;
    }
    used = 1 + count * kViaCall;
    return true;
}

}  // namespace

bool AgwServer::allowedLength(const AgwHeader& h) const {
    const size_t n = h.dataLength;
    switch (h.kind) {
        case agwkind::kData: return true;  // the reader's own bound
        case agwkind::kLogin: return n <= 2 * kLoginField;
        case agwkind::kRawFrame: return n >= 1 && n <= 1 + ax25::kMaxLinkFrame;
        case agwkind::kUnproto: return n <= ax25::kMaxInfo;
        case agwkind::kUnprotoVia: return n <= kMaxVia + ax25::kMaxInfo;
        case agwkind::kConnectVia: return n <= kMaxVia;
        default: return n <= kMaxOtherData;
    }
}

bool AgwServer::handle(int index, const AgwHeader& h, const uint8_t* data) {
    Client& c = client(index);
    const size_t n = h.dataLength;
    c.spoke = true;
    if (!c.loggedIn && h.kind != agwkind::kVersion && h.kind != agwkind::kLogin) {
        drop(index, "made a request before logging in, and is dropped");
        return false;
    }
    switch (h.kind) {
        case agwkind::kVersion: {
            uint8_t version[8] = {};
            molt::writeLittle16(version, kVersionMajor);
            molt::writeLittle16(version + 4, kVersionMinor);
            send(index, agwkind::kVersion, 0, nullptr, nullptr, version, sizeof version);
            break;
        }
        case agwkind::kLogin: return login(index, data, n);
        case agwkind::kRegister: registerCall(index, h); break;
        case agwkind::kUnregister: unregisterCall(index, h); break;
        case agwkind::kPorts: answerPorts(index); break;
        case 'g': answerCapabilities(index, h); break;
        case agwkind::kConnect: connect(index, h, nullptr, 0); break;
        case agwkind::kConnectVia: connect(index, h, data, n); break;
        case agwkind::kData: return sendData(index, h, data);
        case agwkind::kDisconnect: disconnect(index, h); break;
        case agwkind::kOutstanding: answerOutstanding(index, h); break;
        case 'y': answerPortOutstanding(index, h); break;
        case agwkind::kUnproto: unproto(index, h, data, n, false); break;
        case agwkind::kUnprotoVia: unproto(index, h, data, n, true); break;
        case agwkind::kRawFrame: rawFrame(index, h, data, n); break;
        case agwkind::kRawMonitor: c.rawMonitor = !c.rawMonitor; break;
        case agwkind::kTextMonitor: c.textMonitor = !c.textMonitor; break;
        default: break;  // a request this server does not know is passed over, as the protocol has it
    }
    return c.fd >= 0;
}

// Held (false) until its check has come back from the checks' thread; its
// address's turn first, after that address's failures.
bool AgwServer::login(int index, const uint8_t* data, size_t length) {
    Client& c = client(index);
    if (settings_.passwordFile.empty()) return true;  // nobody is asked to
    const size_t userLength = fieldLength(data, std::min(length, kLoginField));
    const uint8_t* password = length > kLoginField ? data + kLoginField : data + length;
    const size_t passwordLength = length > kLoginField ? fieldLength(password, length - kLoginField) : 0;
    char name[kLoginField + 1];
    printableName(data, userLength, name);
    const uint64_t now = station_.clock().milliseconds();
    switch (c.login) {
        case Client::Login::Checking: return false;
        case Client::Login::Answered: {
            c.login = Client::Login::None;
            if (c.loginGood) {
                c.loggedIn = true;
                log::info("AGW client %s logged in as \"%s\"", c.peer, name);
                return true;
            }
            char why[kLoginField + 64];
            std::snprintf(why, sizeof why, "failed to log in as \"%s\", and is dropped", name);
            drop(index, why);
            return false;
        }
        case Client::Login::None:
        case Client::Login::Waiting: break;
    }
    const int p = penalties_.placeOf(c.address);
    if (p < 0 || !penalties_.mayCheck(p, now)) {
        c.login = Client::Login::Waiting;
        return false;
    }
    if (!loginsStarted) {
        std::string error;
        if (!logins_.start(error)) {
            log::error("%s; AGW logins cannot be checked", error.c_str());
            drop(index, "cannot be logged in (see the line before), and is dropped");
            return false;
        }
        loginsStarted = true;
    }
    if (!logins_.submit(index, ++nextTicket_, p,
                        std::string_view(reinterpret_cast<const char*>(data), userLength),
                        std::string_view(reinterpret_cast<const char*>(password), passwordLength))) {
        uint64_t skipped = 0;
        if (queueLog_.allow(now, skipped))
            log::warning("AGW server: %d logins are being checked already; AGW client %s waits its turn",
                         AgwLoginWorker::kQueue, c.peer);
        c.login = Client::Login::Waiting;
        return false;
    }
    c.ticket = nextTicket_;
    c.login = Client::Login::Checking;
    penalties_.started(p, now);
    return false;
}

// A callsign is one client's: the station's own (the host ports') and one
// another client holds are refused.
void AgwServer::registerCall(int index, const AgwHeader& h) {
    Client& c = client(index);
    Callsign call;
    bool ok = callOf(h.callFrom, call) && !(call == station_.stationCall());
    const int owner = ok ? ownerOfCall(call) : -1;
    if (ok && owner < 0) {
        ok = c.callCount < kMaxCalls;
        if (ok) c.calls[c.callCount++] = call;
    } else if (ok) {
        ok = owner == index;
    }
    const uint8_t answer = ok ? kRegistered : 0;
    char text[kCallsignTextSize + 1] = {};
    std::memcpy(text, h.callFrom, kAgwCallSize);
    if (!ok) {
        char shown[kLoginField + 1];
        printableName(reinterpret_cast<const uint8_t*>(h.callFrom), kAgwCallSize, shown);
        // The protocol's answer is a bare no: the log is where the client's
        // operator learns why, and what to do.
        char own[96];
        Callsign other = station_.stationCall();
        other.ssid = static_cast<uint8_t>(other.ssid == kSsidMax ? 1 : other.ssid + 1);
        char otherText[kCallsignTextSize];
        other.format(otherText);
        std::snprintf(own, sizeof own,
                      "it is the station's own callsign, used by its host ports; take another SSID, such as %s",
                      otherText);
        const char* why = !callOf(h.callFrom, call)  ? "it is no callsign"
                          : call == station_.stationCall() ? own
                          : owner >= 0                     ? "another client has registered it"
                                                           : "the client has registered as many as it may";
        log::info("AGW client %s may not register %s: %s", c.peer, shown, why);
    }
    send(index, agwkind::kRegister, 0, text, nullptr, &answer, 1);
}

// Whatever a client sends goes out from a callsign it registered: never
// from the station's own, which the host ports answer and which the
// client was refused, nor from one another client holds.
bool AgwServer::sendsAs(int index, const Callsign& call, char kind) {
    Client& c = client(index);
    for (int k = 0; k < c.callCount; ++k)
        if (c.calls[k] == call) return true;
    if (!c.toldForeign) {
        char text[kCallsignTextSize];
        call.format(text);
        const int owner = ownerOfCall(call);
        log::warning("AGW client %s sent a '%c' frame from %s, a callsign it has not registered (%s); such frames "
                     "are refused, and this is said once for the client",
                     c.peer, kind, text,
                     call == station_.stationCall() ? "the station's own, which its host ports use"
                     : owner >= 0                    ? "another client holds it"
                                                     : "register it first with X");
    }
    c.toldForeign = true;
    return false;
}

void AgwServer::unregisterCall(int index, const AgwHeader& h) {
    Client& c = client(index);
    Callsign call;
    if (!callOf(h.callFrom, call)) return;
    for (int k = 0; k < c.callCount; ++k)
        if (c.calls[k] == call) {
            c.calls[k] = c.calls[--c.callCount];
            return;
        }
}

void AgwServer::connect(int index, const AgwHeader& h, const uint8_t* via, size_t viaLength) {
    ax25::LinkAddress address;
    size_t used = 0;
    if (!callOf(h.callFrom, address.local) || !callOf(h.callTo, address.remote) ||
        (via != nullptr && !parseVia(via, viaLength, address.path, used))) {
        drop(index, "asked to connect with a callsign or digipeater list that is none, and is dropped");
        return;
    }
    ConnectOutcome outcome = ConnectOutcome::Failed;
    const int slot = !sendsAs(index, address.local, h.kind)
                         ? -1
                         : station_.openLink(*this, static_cast<uint8_t>(h.port + 1), address, outcome);
    char remote[kCallsignTextSize], local[kCallsignTextSize];
    address.remote.format(remote);
    address.local.format(local);
    if (slot < 0) {
        // Told as a link that ended at once, which is all the protocol can say.
        char text[64];
        std::snprintf(text, sizeof text, "*** DISCONNECTED From Station %s\r", remote);
        send(index, agwkind::kDisconnect, h.port, remote, local, reinterpret_cast<const uint8_t*>(text),
             std::strlen(text) + 1);  // with its NUL, as every link message
        return;
    }
    linkClient_[slot] = index;
    incoming_[slot] = false;
    if (client(index).busySet) station_.setLinkBusy(slot, true);
}

bool AgwServer::sendData(int index, const AgwHeader& h, const uint8_t* data) {
    Client& c = client(index);
    Callsign from;
    if (callOf(h.callFrom, from) && !sendsAs(index, from, h.kind)) {
        c.heldOffset = 0;
        return true;
    }
    const int slot = linkOf(index, h);
    const ax25::Link* link = slot >= 0 ? station_.link(slot) : nullptr;
    if (link == nullptr || !link->up()) {
        // No link to send on (not up yet, or ended meanwhile): the data has
        // nowhere to go, and the log says so once for the client.
        c.heldOffset = 0;
        if (!c.toldNoLink)
            log::warning("AGW client %s sent data for a link that is not up; it is dropped, and this "
                         "is said once", c.peer);
        c.toldNoLink = true;
        return true;
    }
    c.heldOffset += station_.sendOnLink(slot, data + c.heldOffset, h.dataLength - c.heldOffset);
    if (c.heldOffset < h.dataLength) return false;
    c.heldOffset = 0;
    return true;
}

void AgwServer::disconnect(int index, const AgwHeader& h) {
    const int slot = linkOf(index, h);
    if (slot >= 0) station_.disconnectLink(slot);
}

int AgwServer::linkOf(int index, const AgwHeader& h) const {
    Callsign local, remote;
    if (!callOf(h.callFrom, local) || !callOf(h.callTo, remote)) return -1;
    const int slot = station_.findLinkFor(static_cast<uint8_t>(h.port + 1), local, remote);
    return slot >= 0 && linkClient_[slot] == index ? slot : -1;
}

// I frames sent and not yet acknowledged, and those still to be cut from
// the bytes queued.
int AgwServer::framesWaiting(int slot) {
    const ax25::Link* link = station_.link(slot);
    if (link == nullptr) return 0;
    const size_t queued = ax25::Link::kQueueSize - link->queueRoom();
    const size_t paclen = std::max<size_t>(station_.linkSettings().paclen, 1);
    return link->outstanding() + static_cast<int>((queued + paclen - 1) / paclen);
}

void AgwServer::answerOutstanding(int index, const AgwHeader& h) {
    const int slot = linkOf(index, h);
    uint8_t count[4];
    molt::writeLittle32(count, static_cast<uint32_t>(slot >= 0 ? framesWaiting(slot) : 0));
    char from[kAgwCallSize + 1] = {}, to[kAgwCallSize + 1] = {};
    std::memcpy(from, h.callFrom, kAgwCallSize);
    std::memcpy(to, h.callTo, kAgwCallSize);
    send(index, agwkind::kOutstanding, h.port, from, to, count, sizeof count);
}

// The frames the port still has to send for the client: those of its links,
// and its unproto and raw frames waiting in the port's queue.
void AgwServer::answerPortOutstanding(int index, const AgwHeader& h) {
    const uint8_t radioPort = static_cast<uint8_t>(h.port + 1);
    uint32_t total = static_cast<uint32_t>(station_.framesQueued(radioPort, client(index).sender));
    for (int slot = 0; slot < Station::kMaxLinks; ++slot)
        if (linkClient_[slot] == index && station_.linkView(slot).radioPort == radioPort)
            total += static_cast<uint32_t>(framesWaiting(slot));
    uint8_t count[4];
    molt::writeLittle32(count, total);
    send(index, 'y', h.port, nullptr, nullptr, count, sizeof count);
}

void AgwServer::unproto(int index, const AgwHeader& h, const uint8_t* data, size_t length, bool via) {
    Callsign source, destination;
    ax25::LinkPath path;
    size_t used = 0;
    if (!callOf(h.callFrom, source) || !callOf(h.callTo, destination) || (via && !parseVia(data, length, path, used)) ||
        length - used > ax25::kMaxInfo) {
        drop(index, "sent an unproto frame with a callsign or digipeater list that is none, and is dropped");
        return;
    }
    if (!sendsAs(index, source, h.kind) || !portExists(index, h.port, h.kind)) return;
    // A client that leaves the PID at 0 means plain text, as most do.
    const uint8_t pid = h.pid != 0 ? h.pid : ax25::kPidNoLayer3;
    if (!station_.sendUnprotoFrom(static_cast<uint8_t>(h.port + 1), source, destination, path, pid, data + used,
                                  length - used, client(index).sender))
        notSent(index, h.port);
}

// An AGW port is a radio port less one; some programs left to their
// defaults send to port 255, which is none.
bool AgwServer::portExists(int index, uint8_t agwPort, char kind) {
    if (agwPort < kMaxRadioPorts && station_.radio(static_cast<uint8_t>(agwPort + 1)) != nullptr) return true;
    Client& c = client(index);
    if (!c.toldNoPort) {
        PortListing ports[kMaxRadioPorts];
        const int count = station_.listPorts(ports, kMaxRadioPorts);
        log::warning("AGW client %s sent '%c' frames to AGW port %u, and no such port exists (this station's "
                     "AGW ports are 0 to %d, as G lists them: set the program's port); those are dropped, and "
                     "this is said once",
                     c.peer, kind, agwPort, count - 1);
    }
    c.toldNoPort = true;
    return false;
}

// Frames a radio port cannot take (its TNC away, or the client's share of
// its queue full under a flood) are dropped, as the air would, and counted;
// the client sees its share in y, and the log says so now and then.
void AgwServer::notSent(int index, uint8_t agwPort) {
    Client& c = client(index);
    ++c.dropped;
    ++dropped_;
    uint64_t skipped = 0;
    if (!droppedLog_.allow(station_.clock().milliseconds(), skipped)) return;
    const RadioPort* radio = station_.radio(static_cast<uint8_t>(agwPort + 1));
    char since[64] = "";
    if (skipped != 0)
        std::snprintf(since, sizeof since, "; %llu lines like it left out in 10 s",
                      static_cast<unsigned long long>(skipped));
    log::warning("AGW client %s: a frame for AGW port %u (radio port %u) was dropped, %llu of its frames in all: "
                 "%s (a program should wait while y shows %d frames queued)%s",
                 c.peer, agwPort, agwPort + 1U, static_cast<unsigned long long>(c.dropped),
                 radio != nullptr && radio->isOpen() ? "it already had all its share of the port's queue waiting"
                                                     : "the port's TNC is away",
                 kFramesQueued, since);
}

void AgwServer::rawFrame(int index, const AgwHeader& h, const uint8_t* data, size_t length) {
    ax25::ParsedFrame f;
    if (!ax25::parseFrame(data + 1, length - 1, f)) {
        drop(index, "sent a raw frame that is no AX.25 frame, and is dropped");
        return;
    }
    if (!sendsAs(index, f.source, h.kind) || !portExists(index, h.port, h.kind)) return;
    if (!station_.sendRaw(static_cast<uint8_t>(h.port + 1), data + 1, length - 1, client(index).sender))
        notSent(index, h.port);
}

void AgwServer::answerPorts(int index) {
    PortListing ports[kMaxRadioPorts];
    const int count = station_.listPorts(ports, kMaxRadioPorts);
    char text[kMaxRadioPorts * (sizeof ports[0].description + 16) + 8];
    size_t n = static_cast<size_t>(std::snprintf(text, sizeof text, "%d;", count));
    for (int i = 0; i < count && n < sizeof text; ++i)
        n += static_cast<size_t>(std::snprintf(text + n, sizeof text - n, "Port%u %s;", ports[i].number,
                                               ports[i].description));
    n = std::min(n, sizeof text - 1);
    send(index, agwkind::kPorts, 0, nullptr, nullptr, reinterpret_cast<const uint8_t*>(text), n + 1);
}

// Speed code, traffic level, TXDELAY, TXTAIL, persistence, slot time,
// MAXFRAME, links on the port, bytes heard in the last two minutes.
void AgwServer::answerCapabilities(int index, const AgwHeader& h) {
    uint8_t info[12] = {};
    if (const RadioPort* radio = station_.radio(static_cast<uint8_t>(h.port + 1))) {
        const RadioParameters p = radio->parameters();
        info[1] = 0xFF;  // the traffic level is not measured
        info[2] = static_cast<uint8_t>(p.txDelay >= 0 ? p.txDelay : 0);
        info[4] = static_cast<uint8_t>(p.persist >= 0 ? p.persist : 0);
        info[5] = static_cast<uint8_t>(p.slotTime >= 0 ? p.slotTime : 0);
        info[6] = static_cast<uint8_t>(station_.linkSettings().window);
        int links = 0;
        for (int slot = 0; slot < Station::kMaxLinks; ++slot)
            links += linkClient_[slot] >= 0 && station_.linkView(slot).radioPort == h.port + 1;
        info[7] = static_cast<uint8_t>(links);
    }
    send(index, 'g', h.port, nullptr, nullptr, info, sizeof info);
}

}  // namespace kvx
