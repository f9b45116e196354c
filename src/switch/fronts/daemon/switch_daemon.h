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
#include "switch/fronts/daemon/listener.h"
#include "switch/fronts/daemon/peer_policy.h"
#include "switch/fronts/daemon/port_table.h"
#include "switch/fronts/kiss_server/kiss_server.h"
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
};

class SwitchDaemon {
public:
    static constexpr int kMaxClients = kHostPortCount + 8;  // the ports, and a few asking for status

    SwitchDaemon(std::unique_ptr<molt::ResidentSwitch> backend, molt::MonotonicClock& clock, DaemonOptions options);
    ~SwitchDaemon();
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

private:
    struct Client {
        wire::WireStream stream;
        bool greeted = false;
        bool closing = false;   // close once what is queued has gone
        bool halfClosed = false;  // the refusal is sent; waiting for the peer to close
        bool askedStatus = false;
        uint64_t closeBy = 0;
        uint8_t port = 0;       // the host port held; 0 for none
        pid_t pid = 0;
        uid_t uid = 0;
        char programId[wire::kMaxProgramId + 1] = {};

        void reset() {
            stream.close();
            greeted = closing = halfClosed = askedStatus = false;
            closeBy = 0;
            port = 0;
            pid = 0;
            uid = 0;
            programId[0] = '\0';
        }
    };

    void acceptClients();
    void readClient(int index);
    void handle(int index, const wire::Message& m);
    void greet(int index, const wire::Message& m);
    void refuse(int index, const char* why);
    void linger(int index);
    void sendStatus(int index);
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
    Client clients_[kMaxClients];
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
