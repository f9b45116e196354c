// The resident switch: owns the backend and serves its host ports to the
// programs that connect to its socket. One thread, one poll(2) loop over the
// stop signals, the listening socket, the backend's descriptors and every
// program's socket, sleeping until one of them or the backend's next timed
// event; no program can hold up another, nor the backend.
#pragma once
#include <sys/types.h>

#include <memory>
#include <string>

#include "switch/fronts/agw_server/agw_server.h"
#include "switch/log/log.h"
#include "switch/fronts/daemon/listener.h"
#include "switch/fronts/daemon/peer_policy.h"
#include "switch/fronts/daemon/port_table.h"
#include "switch/fronts/kiss_server/kiss_server.h"
#include "switch/fronts/status/station_status.h"
#include "switch/fronts/status/status_snapshot.h"
#include "switch/fronts/web/web_server.h"
#include "switch/fronts/resident/wire_stream.h"
#include "common/platform/monotonic_clock.h"
#include "common/host/resident_switch.h"

namespace kvx {

struct DaemonOptions {
    std::string socketPath;
    uint8_t interrupt = molt::kDefaultInterrupt;
    PeerPolicy policy;
    std::string backendName;  // for the log and --status
    int stopGraceMs = 3000;   // how long links are given to end at a stop
    uint64_t detachedIdleMs = 0;  // a link left by its program is ended after this idle; 0 never
    // While only monitor records wait for a program, it is woken with them
    // at most once in this many milliseconds; 0: at once.
    uint64_t recordBatchMs = 0;
};

class SwitchDaemon : public status::Source {
public:
    static constexpr int kMaxClients = kHostPortCount + 8;  // the ports, and a few asking for status
    // Kept for the switch's own user (its --status, its operator's
    // terminal) whatever the others hold.
    static constexpr int kKeptForSelf = 8;
    // What one user other than the switch's own may hold, and how many of
    // those may still be waiting to say hello.
    static constexpr int kMaxPerUser = 32;
    static constexpr int kMaxSilentPerUser = 4;
    // A program has this long from its connect to say hello.
    static constexpr uint64_t kHelloDeadlineMs = 1500;
    // Refused programs, given their refusal to read outside the places
    // above; the oldest makes way when they are all in use.
    static constexpr int kLingerPlaces = 8;

    SwitchDaemon(std::unique_ptr<molt::ResidentSwitch> backend, molt::MonotonicClock& clock, DaemonOptions options);
    ~SwitchDaemon() override;
    SwitchDaemon(const SwitchDaemon&) = delete;
    SwitchDaemon& operator=(const SwitchDaemon&) = delete;

    // The backend's presence check, the stop signals and the socket.
    bool start(std::string& error);
    // Until a stop signal, then the stop; the exit code.
    int run();
    // One pass of the loop, sleeping at most `maxWaitMs` (-1: as long as
    // nothing is due); false once a stop has finished.
    bool pass(int maxWaitMs);
    // Ends every program's connection and the backend, removes the socket.
    void finish();
    // Serves a program already connected on `fd`, as the listener would.
    void adopt(int fd);
    // Runs an AGW server over the backend beside the host ports; before start().
    void serveAgw(std::unique_ptr<AgwServer> server) { agw_ = std::move(server); }
    AgwServer* agwServer() { return agw_.get(); }
    // Shares the backend's radio ports with KISS programs; before start().
    void serveKiss(std::unique_ptr<KissServer> server) { kiss_ = std::move(server); }
    KissServer* kissServer() { return kiss_.get(); }
    // The station core under the backend, for the status; before start().
    void watchStation(Station& station);
    // Serves the station page; before start(). It fills its status from here.
    void serveWeb(std::unique_ptr<WebServer> server) { web_ = std::move(server); }
    WebServer* webServer() { return web_.get(); }
    // status::Source: what every part of the switch is doing now.
    void fill(status::Snapshot& out) override;

private:
    struct Client {
        wire::WireStream stream;
        bool greeted = false;
        bool askedStatus = false;
        uint64_t helloBy = 0;   // dropped when still silent then
        size_t recordBytes = 0;  // of what waits, monitor records queued since it was all written
        bool held = false;       // what waits is held for the batch
        uint64_t wokenAt = 0;   // when it was last written to
        uint8_t port = 0;       // the host port held; 0 for none
        pid_t pid = 0;
        uid_t uid = 0;
        char programId[wire::kMaxProgramId + 1] = {};

        void reset() {
            stream.close();
            greeted = askedStatus = false;
            helloBy = 0;
            recordBytes = 0;
            held = false;
            wokenAt = 0;
            port = 0;
            pid = 0;
            uid = 0;
            programId[0] = '\0';
        }
    };
    // A refused program: its refusal on the way out, then what it still
    // sends read and dropped until it closes or its time is up.
    struct Lingerer {
        wire::WireStream stream;
        bool halfClosed = false;
        uint64_t closeBy = 0;
    };

    void acceptClients();
    void readClient(int index);
    void handle(int index, const wire::Message& m);
    void greet(int index, const wire::Message& m);
    // Why a program of `uid` may not have a place now, or null.
    const char* noPlaceFor(uid_t uid, char (&why)[wire::kMaxText + 1]) const;
    // `version`: the one the program speaks, for its refusal to be read.
    void refuse(int index, const char* why, uint8_t version = wire::kVersion);
    void refuseFd(int fd, const char* why, uint8_t version = wire::kVersion);
    void linger(Lingerer& l);
    void dropSilent(uint64_t now);
    void sendStatus(int index);
    // The snapshot's lines after the host ports', as far as the stream has room.
    void statusLines(wire::WireStream& stream);
    void feedClients();
    void drop(int index, const char* why);
    int timeoutMs(int maxWaitMs);
    bool beginStop();

    std::unique_ptr<molt::ResidentSwitch> backend_;
    molt::MonotonicClock& clock_;
    DaemonOptions options_;
    PortTable table_;  // over *backend_, and never used once finish() has ended it
    std::unique_ptr<AgwServer> agw_;  // over *backend_ too, ended before it
    std::unique_ptr<KissServer> kiss_;  // likewise
    std::unique_ptr<WebServer> web_;    // likewise
    std::unique_ptr<status::StationStatus> stationStatus_;  // null without a station core of ours
    std::unique_ptr<status::Snapshot> snapshot_;  // for --status, made once
    Client clients_[kMaxClients];
    Lingerer lingering_[kLingerPlaces];
    log::Limited refusalLog_{10000};  // a flood of refused programs says so now and then
    log::Limited silentLog_{10000};
    Listener listener_;
    int signals_ = -1;
    bool stopping_ = false;
    bool more_ = false;       // a bound of the last pass left work
    uint64_t stopDeadline_ = 0;
    uint8_t signature_[molt::kSignatureLength] = {};
    wire::Message message_;   // the one being handled or built
    wire::Message outgoing_;
};

}  // namespace kvx
