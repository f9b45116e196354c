// The station page's clients: listening, reading request heads, the
// answers, the event streams and letting a client go.
#include "switch/fronts/web/web_server.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "switch/fronts/status/status_json.h"
#include "switch/fronts/web/web_assets.h"
#include "switch/net/tcp_listener.h"

namespace kvx {
namespace {

constexpr int kAcceptsPerPass = 8;
constexpr int kListenBacklog = 16;
constexpr size_t kReadSize = 4096;

const char* reason(int code) {
    switch (code) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 414: return "URI Too Long";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Error";
    }
}

// Headers every answer carries: nothing of the page may be framed by
// another site, guessed at as another type, or run a script of elsewhere.
constexpr char kCommonHeaders[] =
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'\r\n"
    "Connection: close\r\n";

// A Host header that names this machine by address or as localhost.
bool hostIsAddress(const char* host) {
    char name[web::kMaxHost + 1];
    web::hostWithoutPort(host, name);
    if (std::strcmp(name, "localhost") == 0) return true;
    in_addr v4{};
    in6_addr v6{};
    return ::inet_pton(AF_INET, name, &v4) == 1 || ::inet_pton(AF_INET6, name, &v6) == 1;
}

// Equal strings, in a time that does not tell how much of them agrees.
bool sameSecret(const char* a, const char* b) {
    const size_t la = std::strlen(a), lb = std::strlen(b);
    unsigned char d = la == lb ? 0 : 1;
    for (size_t i = 0; i < la && i < lb; ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
    return d == 0;
}

}  // namespace

WebServer::WebServer(const WebSettings& settings, AgwPasswords& passwords, Station& station, status::Source& source,
                     molt::TickCounter& ticks)
    : settings_(settings),
      station_(station),
      source_(source),
      clients_(settings.maxClients, settings.clientQueueBytes),
      lines_(ticks),
      snapshot_(std::make_unique<status::Snapshot>()),
      answer_(std::make_unique<char[]>(kAnswerSize)),
      event_(std::make_unique<char[]>(kEventSize)),
      logins_(passwords) {}

WebServer::~WebServer() { close(); }

bool WebServer::open(std::string& error) {
    if (!settings_.passwordFile.empty() && !loginsStarted_) {
        if (!logins_.start(error)) {
            error = "[web] " + error;
            return false;
        }
        loginsStarted_ = true;
    }
    const int fd = listenTcp(settings_.host, settings_.port, kListenBacklog, boundPort_, error);
    if (fd < 0) {
        error = "[web] " + error;
        return false;
    }
    listener_ = fd;
    log::info("station page at http://%s%s%s:%u/ (%s), at most %d clients",
              settings_.host.find(':') != std::string::npos ? "[" : "", settings_.host.c_str(),
              settings_.host.find(':') != std::string::npos ? "]" : "", boundPort_,
              settings_.passwordFile.empty() ? "this machine only" : "with a login", settings_.maxClients);
    return true;
}

void WebServer::close() {
    for (int i = 0; i < settings_.maxClients; ++i)
        if (client(i).fd >= 0) drop(i, nullptr);
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
}

int WebServer::clientCount() const { return clients_.connected(); }

int WebServer::streamCount() const {
    int n = 0;
    for (int i = 0; i < settings_.maxClients; ++i) n += client(i).fd >= 0 && client(i).phase == Phase::Streaming;
    return n;
}

// ---- the loop ----

int WebServer::pollDescriptors(pollfd* out, int max) {
    clients_.startPoll(out, max);
    if (listener_ >= 0) clients_.offer(listener_, POLLIN, clients_.kListener);
    if (loginsStarted_) clients_.offer(logins_.fd(), POLLIN, clients_.kLogins);
    for (int i = 0; i < settings_.maxClients && clients_.roomToPoll(); ++i) {
        const Client& c = client(i);
        if (c.fd < 0) continue;
        // A stream is read too, to see its browser go; a client waiting
        // for its login is not, so that it cannot keep the loop busy.
        short events = c.phase == Phase::Checking ? 0 : POLLIN;
        if (!c.output.empty()) events = static_cast<short>(events | POLLOUT);
        clients_.offer(c.fd, events, i);
    }
    return clients_.polledCount();
}

void WebServer::serve(const pollfd* fds, int count) {
    bool newcomers = false;
    clients_.forEachReady(fds, count, [&](int who) {
        if (who == clients_.kListener)
            newcomers = true;
        else if (who == clients_.kLogins)
            takeLoginAnswers();
        else
            readClient(who);
    });
    if (newcomers) acceptClients();
}

void WebServer::pump() {
    const uint64_t now = station_.clock().milliseconds();
    dropLate(now);
    for (int i = 0; i < settings_.maxClients; ++i)
        if (client(i).fd >= 0 && client(i).phase == Phase::Checking && !client(i).submitted) authorize(i);
    feedStreams();
    for (int i = 0; i < settings_.maxClients; ++i) {
        Client& c = client(i);
        if (c.fd < 0) continue;
        if (c.phase == Phase::Streaming && c.output.empty() && now - c.lastSentAt >= kKeepAliveMs) {
            static constexpr char kComment[] = ":\n\n";
            c.output.push(reinterpret_cast<const uint8_t*>(kComment), sizeof kComment - 1, nullptr, 0);
        }
        if (!c.output.empty()) {
            c.lastSentAt = now;
            if (!c.output.flush(c.fd)) {
                drop(i, c.phase == Phase::Streaming ? nullptr : "went away before its answer was sent");
                continue;
            }
        }
        if (c.phase == Phase::Answering && c.output.empty()) drop(i, nullptr);
    }
}

int WebServer::millisecondsToNextEvent() const {
    if (more_) return 0;
    const uint64_t now = station_.clock().milliseconds();
    int64_t soonest = -1;
    auto until = [&](uint64_t at) {
        const int64_t wait = at > now ? static_cast<int64_t>(at - now) : 0;
        if (soonest < 0 || wait < soonest) soonest = wait;
    };
    for (int i = 0; i < settings_.maxClients; ++i) {
        const Client& c = client(i);
        if (c.fd < 0) continue;
        if (c.phase == Phase::Head || c.phase == Phase::Checking) until(c.connectedAt + kHeadDeadlineMs);
        if (c.phase == Phase::Checking && !c.submitted) until(now + 10);
        if (c.phase == Phase::Answering) until(c.connectedAt + kAnswerDeadlineMs);
        if (c.phase == Phase::Streaming) until(c.lastSentAt + kKeepAliveMs);
    }
    // Frames heard or sent this pass wake no descriptor of ours.
    if (reading_ && station_.monitor().pending(monitor_)) until(now);
    return soonest < 0 ? -1 : static_cast<int>(std::min<int64_t>(soonest, 60000));
}

void WebServer::acceptClients() {
    for (int n = 0; n < kAcceptsPerPass; ++n) {
        sockaddr_storage from{};
        bool failed = false;
        const int fd = acceptTcp(listener_, from, failed);
        if (fd < 0) {
            if (failed)
                log::error("web: accept failed: %s (the switch goes on; check the limit on open files)",
                           std::strerror(errno));
            return;
        }
        char peer[64], address[64];
        peerText(from, peer);
        peerHost(from, address);
        if (settings_.passwordFile.empty() && !loopbackPeer(from)) {
            ++counts_.refused;
            uint64_t skipped = 0;
            if (refusalLog_.allow(station_.clock().milliseconds(), skipped))
                log::warning("web: refused %s: the page is for this machine only without a password_file", peer);
            ::close(fd);
            continue;
        }
        adopt(fd, peer, address);
    }
}

bool WebServer::adopt(int fd, const char* peer, const char* address) {
    int index = -1;
    for (int i = 0; i < settings_.maxClients && index < 0; ++i)
        if (client(i).fd < 0) index = i;
    if (index < 0) {
        ++counts_.refused;
        static constexpr char kBusy[] =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nConnection: close\r\n"
            "Content-Length: 32\r\n\r\nthe station page has no room now";
        // Best effort: a full socket buffer of a fresh connection is unlikely.
        [[maybe_unused]] const ssize_t sent = ::send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        uint64_t skipped = 0;
        if (refusalLog_.allow(station_.clock().milliseconds(), skipped))
            log::warning("web: refused %s: all %d places are taken (raise [web] max_clients)", peer,
                         settings_.maxClients);
        ::close(fd);
        return false;
    }
    Client& c = client(index);
    boundSendBuffer(fd, settings_.clientQueueBytes);
    c.fd = fd;
    std::snprintf(c.peer, sizeof c.peer, "%s", peer);
    std::snprintf(c.address, sizeof c.address, "%s", address != nullptr ? address : peer);
    c.connectedAt = c.lastSentAt = station_.clock().milliseconds();
    c.phase = Phase::Head;
    c.headLength = 0;
    c.submitted = false;
    c.output.clear();
    return true;
}

void WebServer::readClient(int index) {
    Client& c = client(index);
    if (c.phase == Phase::Head) {
        const ssize_t n = ::recv(c.fd, c.head + c.headLength, sizeof c.head - c.headLength, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return drop(index, nullptr);
        if (n > 0) {
            c.headLength += static_cast<size_t>(n);
            takeHead(index);
        }
        return;
    }
    // Past its head a client has nothing to say: what comes is passed over,
    // a read at a time, and its end ends it.
    char scratch[kReadSize];
    const ssize_t n = ::recv(c.fd, scratch, sizeof scratch, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) drop(index, nullptr);
}

void WebServer::takeHead(int index) {
    Client& c = client(index);
    const web::HeadResult r = web::parseRequestHead(c.head, c.headLength, c.request);
    if (r == web::HeadResult::Incomplete) {
        if (c.headLength == sizeof c.head) {
            ++counts_.refused;
            replyText(index, 431, "request head too long\n");
        }
        return;
    }
    ++counts_.requests;
    if (r == web::HeadResult::Malformed) {
        ++counts_.refused;
        return replyText(index, 400, "not an HTTP/1 request\n");
    }
    if (r == web::HeadResult::TooLong) {
        ++counts_.refused;
        return replyText(index, 414, "path or header too long\n");
    }
    if (r == web::HeadResult::NotGet) {
        ++counts_.refused;
        return replyText(index, 405, "the station page is read-only: GET only\n", "Allow: GET, HEAD\r\n");
    }
    if (settings_.passwordFile.empty()) {
        if (c.request.host[0] != '\0' && !hostIsAddress(c.request.host)) {
            ++counts_.refused;
            return replyText(index, 403, "ask for this page by the switch's address or localhost\n");
        }
        return answer(index);
    }
    c.phase = Phase::Checking;
    c.submitted = false;
    authorize(index);
}

bool WebServer::rememberedLogin(const char* authorization) const {
    bool found = false;
    for (const auto& r : remembered_) found = (r[0] != '\0' && sameSecret(r, authorization)) || found;
    return found;
}

void WebServer::authorize(int index) {
    Client& c = client(index);
    static constexpr char kAsk[] = "WWW-Authenticate: Basic realm=\"kvxswitch\", charset=\"UTF-8\"\r\n";
    if (c.request.authorization[0] == '\0') return replyText(index, 401, "log in first\n", kAsk);
    if (rememberedLogin(c.request.authorization)) return answer(index);
    char user[AgwPasswords::kMaxName + 1];
    char password[256];
    if (!web::basicCredentials(c.request.authorization, user, sizeof user, password, sizeof password)) {
        ++counts_.unauthorized;
        return replyText(index, 401, "log in with a user and password\n", kAsk);
    }
    const uint64_t now = station_.clock().milliseconds();
    const int place = penalties_.placeOf(c.address);
    if (place >= 0 && penalties_.notBefore(place) > now) {
        std::memset(password, 0, sizeof password);
        char retry[48];
        std::snprintf(retry, sizeof retry, "Retry-After: %llu\r\n",
                      static_cast<unsigned long long>((penalties_.notBefore(place) - now + 999) / 1000));
        return replyText(index, 429, "a login from here failed: wait, then try again\n", retry);
    }
    // Its address's check under way, every place busy, or a full queue of
    // checks: asked again at the next pass, within the client's deadline.
    if (place >= 0 && penalties_.mayCheck(place, now)) {
        c.ticket = ++nextTicket_;
        c.submitted = logins_.submit(index, c.ticket, place, user, password);
        if (c.submitted) penalties_.started(place, now);
    }
    std::memset(password, 0, sizeof password);
}

void WebServer::takeLoginAnswers() {
    AgwLoginWorker::Answer a;
    while (logins_.take(a)) {
        penalties_.answered(a.penalty, a.good, station_.clock().milliseconds());
        if (a.client < 0 || a.client >= settings_.maxClients) continue;
        Client& c = client(a.client);
        if (c.fd < 0 || c.phase != Phase::Checking || c.ticket != a.ticket) continue;
        if (a.good) {
            std::snprintf(remembered_[nextRemembered_], sizeof remembered_[0], "%s", c.request.authorization);
            nextRemembered_ = (nextRemembered_ + 1) % kRememberedLogins;
            answer(a.client);
            continue;
        }
        ++counts_.unauthorized;
        uint64_t skipped = 0;
        if (loginLog_.allow(station_.clock().milliseconds(), skipped))
            log::warning("web: %s gave a wrong user or password%s", c.peer,
                         skipped != 0 ? " (and more, left out of the log)" : "");
        replyText(a.client, 401, "wrong user or password\n",
              "WWW-Authenticate: Basic realm=\"kvxswitch\", charset=\"UTF-8\"\r\n");
    }
}

void WebServer::answer(int index) {
    Client& c = client(index);
    const char* path = c.request.path;
    if (std::strcmp(path, "/events") == 0) return startStream(index);
    if (std::strcmp(path, "/status.json") == 0 || std::strcmp(path, "/metrics") == 0) {
        source_.fill(*snapshot_);
        snapshot_->monitorLost = counts_.monitorLost;
        status::TextBuffer body(answer_.get(), kAnswerSize);
        const bool json = path[1] == 's';
        if (json)
            status::writeJson(*snapshot_, body);
        else
            status::writePrometheus(*snapshot_, body);
        if (body.overflowed()) {
            log::error("web: the status is larger than the %zu bytes of an answer; it is refused (a fault to "
                       "report)", kAnswerSize);
            return replyText(index, 500, "status too large\n");
        }
        return reply(index, 200, json ? "application/json" : "text/plain; version=0.0.4", body.data(), body.size());
    }
    if (const web::Asset* asset = web::findAsset(path))
        return reply(index, 200, asset->type, asset->body, asset->length);
    replyText(index, 404, "no such page\n");
}

void WebServer::replyText(int index, int code, const char* text, const char* extra) {
    reply(index, code, "text/plain; charset=utf-8", text, std::strlen(text), extra);
}

void WebServer::reply(int index, int code, const char* type, const char* body, size_t length, const char* extra) {
    Client& c = client(index);
    char head[1024];
    const int n = std::snprintf(head, sizeof head,
                                "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n%s%s\r\n", code,
                                reason(code), type, length, kCommonHeaders, extra);
    const bool withBody = std::strcmp(c.request.method, "HEAD") != 0;
    c.phase = Phase::Answering;
    if (!c.output.push(reinterpret_cast<const uint8_t*>(head), static_cast<size_t>(n),
                       reinterpret_cast<const uint8_t*>(body), withBody ? length : 0))
        drop(index, "has no room in its queue for its answer (raise [web] client_queue_bytes)");
}

void WebServer::startStream(int index) {
    Client& c = client(index);
    static constexpr char kHead[] =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\nCache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\nretry: 2000\n\n";
    c.phase = Phase::Streaming;
    c.output.push(reinterpret_cast<const uint8_t*>(kHead), sizeof kHead - 1, nullptr, 0);
    if (!reading_) {
        // From now on: what the ring held before is no news.
        station_.monitor().startReading(monitor_);
        reading_ = true;
    }
}

void WebServer::broadcast(const char* text, size_t length) {
    for (int i = 0; i < settings_.maxClients; ++i) {
        Client& c = client(i);
        if (c.fd < 0 || c.phase != Phase::Streaming) continue;
        if (!c.output.push(reinterpret_cast<const uint8_t*>(text), length, nullptr, 0)) {
            ++counts_.droppedStreams;
            drop(i, "does not read its event stream, and is let go");
        }
    }
}

void WebServer::feedStreams() {
    more_ = false;
    if (!reading_) return;
    if (streamCount() == 0) {
        reading_ = false;
        return;
    }
    const MonitorRing& ring = station_.monitor();
    status::TextBuffer event(event_.get(), kEventSize);
    const uint64_t lost = ring.takeLost(monitor_);
    if (lost != 0) {
        counts_.monitorLost += lost;
        event.add("data: {\"lost\":%llu}\n\n", static_cast<unsigned long long>(lost));
        broadcast(event.data(), event.size());
    }
    for (int n = 0; n < kRecordsPerPass; ++n) {
        if (ring.fetch(monitor_, record_) == 0) return;
        event.clear();
        if (lines_.event(record_, event) && !event.overflowed()) broadcast(event.data(), event.size());
    }
    more_ = ring.pending(monitor_);
}

void WebServer::dropLate(uint64_t now) {
    for (int i = 0; i < settings_.maxClients; ++i) {
        const Client& c = client(i);
        if (c.fd < 0) continue;
        const bool head = (c.phase == Phase::Head || c.phase == Phase::Checking) && now >= c.connectedAt + kHeadDeadlineMs;
        const bool answer = c.phase == Phase::Answering && now >= c.connectedAt + kAnswerDeadlineMs;
        if (!head && !answer) continue;
        uint64_t skipped = 0;
        const bool say = refusalLog_.allow(now, skipped);
        if (say)
            log::info("web: %s %s, and is let go", c.peer,
                      head ? "sent no whole request in time" : "did not take its answer in time");
        ++counts_.refused;
        drop(i, nullptr);
    }
}

void WebServer::drop(int index, const char* why) {
    Client& c = client(index);
    if (why != nullptr) {
        uint64_t skipped = 0;
        if (dropLog_.allow(station_.clock().milliseconds(), skipped))
            log::warning("web: %s %s%s", c.peer, why, skipped != 0 ? " (and more, left out of the log)" : "");
    }
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
    c.phase = Phase::Head;
    c.headLength = 0;
    c.submitted = false;
    c.ticket = 0;
    c.output.clear();
}

}  // namespace kvx
