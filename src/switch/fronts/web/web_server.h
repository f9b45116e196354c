// The resident switch's station page: a small read-only HTTP/1.1 server in
// the switch's one poll loop. It answers GET for the page and its assets
// (all built into the program), /status.json and /metrics from a status
// snapshot the switch fills, and /events, a server-sent event stream of the
// monitor lines as they come.
//
// No library: the HTTP servers Debian carries either run threads of their
// own (cpp-httplib), want their own event loop (Boost.Beast over asio) or
// poll with select(2) sets and grow their own pools (libmicrohttpd's
// external mode); a GET-only server with one fixed buffer a client fits the
// loop and its bounds better, in a few hundred lines.
//
// One thread, no waiting, as the other fronts: the daemon's loop asks for
// the descriptors, hands back what poll found and lets the server run after
// the backend's work. Each client has a fixed buffer for its request head,
// a deadline for it, and a bounded queue out; every answer but the event
// stream closes the connection once sent. A stream whose queue cannot take
// the next event (its browser stopped reading) is let go with a line on
// standard error, and nobody waits for it.
//
// Without a password file the page is for this machine alone: the listen
// address is loopback, peers from elsewhere are refused, and a request must
// name the server by an address or "localhost" (a page of another site that
// has its name resolve here cannot read it). With one, each request carries
// HTTP Basic credentials, checked off the loop by the AGW server's login
// thread; a good one is remembered so that the page's polling costs nothing,
// and a failure makes its address wait before the next check (429), as an
// AGW login's does.
#pragma once
#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/platform/tick_counter.h"
#include "switch/fronts/agw_server/agw_login_worker.h"
#include "switch/fronts/agw_server/agw_output.h"
#include "switch/fronts/agw_server/agw_passwords.h"
#include "switch/fronts/agw_server/login_penalties.h"
#include "switch/fronts/status/status_snapshot.h"
#include "switch/fronts/status/text_buffer.h"
#include "switch/fronts/web/http_request.h"
#include "switch/fronts/web/monitor_lines.h"
#include "switch/fronts/web/web_settings.h"
#include "switch/host/monitor_ring.h"
#include "switch/log/log.h"
#include "switch/net/client_table.h"
#include "switch/station/station.h"

namespace kvx {

// The listener and every client.
constexpr int kWebMaxDescriptors = 2 + kWebMaxClients;

class WebServer {
public:
    static constexpr size_t kHeadSize = 4096;          // of a request head, at most
    static constexpr uint64_t kHeadDeadlineMs = 5000;  // from the connect to the whole head
    static constexpr uint64_t kAnswerDeadlineMs = 30000;  // for an answer to be taken
    static constexpr uint64_t kKeepAliveMs = 15000;    // a comment on a quiet stream this often
    static constexpr int kRecordsPerPass = 256;        // monitor records decoded a pass
    static constexpr int kRememberedLogins = 8;
    static constexpr size_t kAnswerSize = 128 * 1024;  // the largest answer body
    static constexpr size_t kEventSize = 32 * 1024;    // one frame's event, at most

    struct Counts {
        uint64_t requests = 0;
        uint64_t refused = 0;        // malformed heads, wrong hosts, other methods, no room
        uint64_t unauthorized = 0;   // bad or missing credentials
        uint64_t droppedStreams = 0; // let go for not reading
        uint64_t monitorLost = 0;    // records the server's reader lost
    };

    WebServer(const WebSettings& settings, AgwPasswords& passwords, Station& station, status::Source& source,
              molt::TickCounter& ticks);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Listens at the settings' address; false with the reason.
    bool open(std::string& error);
    // Serves a client already connected on `fd` (non-blocking), as the
    // listener would; false when there is no room for it (fd then closed).
    // `address` is what its failed logins are counted against (the peer's
    // address without its port); null: `peer` itself.
    bool adopt(int fd, const char* peer, const char* address = nullptr);

    int pollDescriptors(pollfd* out, int max);
    void serve(const pollfd* fds, int count);
    void pump();
    // How soon pump() has work without a descriptor waking the loop; -1: none.
    int millisecondsToNextEvent() const;
    void close();

    int clientCount() const;
    int streamCount() const;
    uint16_t port() const { return boundPort_; }
    const Counts& counts() const { return counts_; }

private:
    enum class Phase : uint8_t { Head, Checking, Answering, Streaming };
    struct Client {
        explicit Client(size_t queueBytes) : output(queueBytes) {}
        int fd = -1;
        char peer[64] = {};
        char address[64] = {};
        uint64_t connectedAt = 0;
        uint64_t lastSentAt = 0;
        Phase phase = Phase::Head;
        char head[kHeadSize] = {};
        size_t headLength = 0;
        web::RequestHead request;
        uint32_t ticket = 0;
        bool submitted = false;
        AgwOutput output;
    };

    void acceptClients();
    void readClient(int index);
    void takeHead(int index);
    void authorize(int index);
    void takeLoginAnswers();
    void answer(int index);
    void reply(int index, int code, const char* type, const char* body, size_t length, const char* extra = "");
    void replyText(int index, int code, const char* text, const char* extra = "");
    void startStream(int index);
    void feedStreams();
    void broadcast(const char* text, size_t length);
    void dropLate(uint64_t now);
    void drop(int index, const char* why);
    bool rememberedLogin(const char* authorization) const;
    Client& client(int index) { return clients_[index]; }
    const Client& client(int index) const { return clients_[index]; }

    WebSettings settings_;
    Station& station_;
    status::Source& source_;
    int listener_ = -1;
    uint16_t boundPort_ = 0;
    ClientTable<Client> clients_;
    MonitorCursor monitor_;
    bool reading_ = false;  // the cursor follows the ring (some stream is open)
    bool more_ = false;     // records were left for the next pass
    web::MonitorLines lines_;
    uint8_t record_[molt::kMonitorFetchSize] = {};
    std::unique_ptr<status::Snapshot> snapshot_;
    std::unique_ptr<char[]> answer_;
    std::unique_ptr<char[]> event_;
    AgwLoginWorker logins_;
    LoginPenalties penalties_;
    bool loginsStarted_ = false;
    uint32_t nextTicket_ = 0;
    char remembered_[kRememberedLogins][web::kMaxAuthorization + 1] = {};
    int nextRemembered_ = 0;
    Counts counts_;
    log::Limited refusalLog_{10000};
    log::Limited dropLog_{10000};
    log::Limited loginLog_{10000};
};

}  // namespace kvx
