// The resident switch's AGW server: AGW applications (packet terminals, mail
// and APRS programs) reach the KISS backend's radio ports and link layer
// through it, beside the host ports. Their links are links of the backend's
// own table, their frames go into the monitor every terminal reads, and what
// the terminals' links send shows in their monitor.
//
// One thread, no waiting: the daemon's poll loop asks for the server's
// descriptors, hands back what poll found and lets the server run after the
// backend's own work. Each client has a fixed input buffer and a bounded
// output queue; a client that sends a frame too long, or one the protocol
// cannot carry, or stops reading until its queue is full, is let go alone
// with one line on standard error, and nobody else waits for it.
//
// Requests served: R version, P login, X/x register and unregister a
// callsign, G ports, g a port's capabilities, C/v connect (via digipeaters),
// D data, d disconnect, Y frames outstanding on a link, y on a port, M/V
// unproto (via digipeaters), K a raw frame to send, k/m raw and text
// monitoring on and off. Frames out: R, X, G, g, C, D, d, Y, y, the
// monitored U, I, S and T (the station's own transmissions), and K (heard
// frames, raw).
#pragma once
#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "switch/agw_tnc/agw_frame.h"
#include "switch/fronts/agw_server/agw_login_worker.h"
#include "switch/fronts/agw_server/agw_monitor_text.h"
#include "switch/fronts/agw_server/agw_output.h"
#include "switch/fronts/agw_server/agw_passwords.h"
#include "switch/fronts/agw_server/agw_server_settings.h"
#include "switch/fronts/agw_server/login_penalties.h"
#include "switch/fronts/status/status_snapshot.h"
#include "switch/host/monitor_ring.h"
#include "switch/log/log.h"
#include "switch/host/switch_backend.h"
#include "switch/net/client_table.h"
#include "switch/station/station.h"
#include "common/platform/monotonic_clock.h"

namespace kvx {

class AgwServer : private LinkHolder {
public:
    static constexpr int kMaxCalls = 10;        // callsigns one client may register
    static constexpr size_t kInputSize = 4096;  // read from a client at a time
    // A client's first request is due this long after its connect, and its
    // login (where one is asked for) this long: a silent one holds a place.
    static constexpr uint64_t kFirstRequestMs = 5000;
    static constexpr uint64_t kLoginMs = 10000;
    // After a failed login, the next from that address waits this long,
    // doubled with each failure up to the longest; a good one clears it.
    static constexpr uint64_t kFirstPenaltyMs = LoginPenalties::kFirstMs;
    static constexpr uint64_t kLongestPenaltyMs = LoginPenalties::kLongestMs;
    // A client's frames each radio port's queue holds for it; beyond them
    // its unproto and raw frames are dropped, counted and said.
    static constexpr int kFramesQueued = 8;

    // `passwords` must outlive the server; it is only read when the
    // settings name a password file.
    AgwServer(const AgwServerSettings& settings, AgwPasswords& passwords, Station& station);
    ~AgwServer() override;
    AgwServer(const AgwServer&) = delete;
    AgwServer& operator=(const AgwServer&) = delete;

    // Listens at the settings' address; false with the reason.
    bool open(std::string& error);
    // Serves a client already connected on `fd` (non-blocking), as the
    // listener would; false when there is no room for it (fd then closed).
    // `address` is what the per-address bound counts (the peer's address
    // without its port); null: `peer` itself.
    bool adopt(int fd, const char* peer, const char* address = nullptr);

    // The descriptors for poll(2), at most `max`; then what poll found in
    // the same entries, and the work after the backend's.
    int pollDescriptors(pollfd* out, int max);
    void serve(const pollfd* fds, int count);
    void pump();
    // Ends every client's connection and lets go of its links.
    void close();

    int clientCount() const;
    uint16_t port() const { return boundPort_; }  // the one listened at
    // Clients' unproto and raw frames dropped (a full share, a closed port).
    uint64_t framesDropped() const { return dropped_; }
    // Its clients, and the holders of its links, into the status.
    void fillStatus(status::Snapshot& out, uint64_t nowMs) const;

private:
    struct Client {
        explicit Client(size_t queueBytes) : output(queueBytes) {}
        int fd = -1;
        char peer[64] = {};
        char address[64] = {};
        uint64_t connectedAt = 0;
        bool spoke = false;  // a request has come
        AgwFrameReader reader;
        uint8_t input[kInputSize] = {};
        size_t inputAt = 0, inputEnd = 0;
        AgwOutput output;
        bool loggedIn = false;
        // Its login: waiting for its address's turn, with the checks'
        // thread, or answered and not yet acted on.
        enum class Login : uint8_t { None, Waiting, Checking, Answered } login = Login::None;
        bool loginGood = false;
        uint32_t ticket = 0;
        bool rawMonitor = false;
        bool textMonitor = false;
        Callsign calls[kMaxCalls];
        int callCount = 0;
        // A D frame its link has not had room for all of: the reader keeps
        // it, nothing more is read until the link has taken the rest.
        bool holding = false;
        size_t heldOffset = 0;
        bool busySet = false;  // its links are told we are busy
        // Its queue overflowed inside a link's callback: it is let go at the
        // end of the pass, not under the link's feet.
        bool overflowed = false;
        int sender = TransmitQueue::kHostPorts;  // its share of the radio ports' queues
        uint64_t dropped = 0;  // its frames no radio port took
        bool toldNoLink = false;  // ... and that data of it had no link to go on
        bool toldForeign = false;
        bool toldNoPort = false;  // ... and that it sent to an AGW port there is none of  // ... and that it sent from a callsign not its own
    };

    // LinkHolder
    bool acceptCall(int slot, uint8_t radioPort, const ax25::LinkAddress& address) override;
    bool answersTo(const Callsign& call) const override { return ownerOfCall(call) >= 0; }
    void linkReceived(int slot, const uint8_t* data, size_t length) override;
    size_t linkRoom(int slot) const override;
    void linkEvent(int slot, LinkEvent event) override;

    void acceptClients();
    void dropLate(uint64_t now);
    void takeLoginAnswers();
    void readClient(int index);
    bool takeFrames(int index);
    bool handle(int index, const AgwHeader& h, const uint8_t* data);
    bool allowedLength(const AgwHeader& h) const;
    bool login(int index, const uint8_t* data, size_t length);
    void registerCall(int index, const AgwHeader& h);
    void unregisterCall(int index, const AgwHeader& h);
    void connect(int index, const AgwHeader& h, const uint8_t* via, size_t viaLength);
    bool sendData(int index, const AgwHeader& h, const uint8_t* data);
    void disconnect(int index, const AgwHeader& h);
    void unproto(int index, const AgwHeader& h, const uint8_t* data, size_t length, bool via);
    void rawFrame(int index, const AgwHeader& h, const uint8_t* data, size_t length);
    void answerPorts(int index);
    void answerCapabilities(int index, const AgwHeader& h);
    void answerOutstanding(int index, const AgwHeader& h);
    void answerPortOutstanding(int index, const AgwHeader& h);
    void feedMonitor();
    // False, said once for the client, when the AGW port names no radio port.
    bool portExists(int index, uint8_t agwPort, char kind);
    void notSent(int index, uint8_t agwPort);
    void settleBusy(int index);

    // A frame to a client; false (and the client let go) when its queue is full.
    bool send(int index, char kind, uint8_t port, const char* from, const char* to, const uint8_t* data,
              size_t length, uint8_t pid = 0);
    void linkNews(int index, int slot, char kind, const char* text);
    void drop(int index, const char* why);
    int ownerOfCall(const Callsign& call) const;  // the client that registered it, or -1
    // Whether the client registered `call`; the log says once when not.
    bool sendsAs(int index, const Callsign& call, char kind);
    int linkOf(int index, const AgwHeader& h) const;  // the client's link the header names, or -1
    int framesWaiting(int slot);
    Client& client(int index) { return clients_[index]; }
    const Client& client(int index) const { return clients_[index]; }

    AgwServerSettings settings_;
    AgwPasswords& passwords_;
    Station& station_;
    int listener_ = -1;
    uint16_t boundPort_ = 0;
    ClientTable<Client> clients_;
    int linkClient_[Station::kMaxLinks];  // the client holding each link slot, -1 for none
    bool incoming_[Station::kMaxLinks] = {};  // the far station called
    MonitorCursor monitor_;
    uint8_t record_[molt::kMonitorFetchSize] = {};
    uint8_t text_[kAgwMonitorTextSize] = {};
    log::Limited refusalLog_{10000};  // a flood of refused or silent clients says so now and then
    log::Limited lateLog_{10000};
    log::Limited loginLog_{10000};    // and a flood of guesses
    log::Limited queueLog_{10000};
    log::Limited droppedLog_{10000};  // and a flood of frames beyond a share
    uint64_t dropped_ = 0;
    LoginPenalties penalties_;
    AgwLoginWorker logins_;
    bool loginsStarted = false;
    uint32_t nextTicket_ = 0;
};

}  // namespace kvx
