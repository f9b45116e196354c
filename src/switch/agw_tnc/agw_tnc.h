// A software TNC reached over its AGW interface, as a backend of the host
// ports: the TNC owns the radio and does the AX.25 work, and holds the
// links itself; this keeps a small table of them, turns what the holders
// ask into AGW frames, and what the server sends into the holders' news,
// the monitor ring, the heard list and the capture file.
//
// One AGW connection serves every host port. It never blocks the
// terminal's loop: every request does a little non-blocking socket work
// (service()), and a lost server is reconnected with backoff while the
// terminal runs on. The AGW 'k' and 'm' requests toggle monitoring, so their
// state is kept per connection and only ever switched on.
//
// The server tells links apart by (AGW port, own call, far call), and the
// own call is the station's on every link, so a second link to the same far
// station on the same radio port is refused, whoever holds the first. A
// station calling in is offered to the holders; with no taker, the server is
// asked to end its link at once.
//
// Nothing the server sends is dropped for want of room while one host port
// is attached: one frame at a time is taken from the stream, and only when
// the queue it goes to can take it (the link's holder's room, the monitor
// of every host port that monitors, room for a link event's line); until
// then the frame waits, and the rest waits in the socket, in TCP and at the
// server. A far station's data goes in as far as there is room, so a frame
// longer than the queue still gets through. With several host ports
// attached one stream serves them all, so a port that holds it for longer
// than kStreamHoldMs sheds instead: what it has no room for is dropped and
// counted as its losses (its oldest monitor records, the rest of a far
// station's data), until its received queue is half empty again.
//
// The link views: radio port = AGW port + 1; BL the frames outstanding
// (asked of the server once a second), CL the digipeaters of the link, DL
// 1 while the server connection is up, 0 while it is being re-established.
// Every timer runs on the monotonic clock; the tick counter stamps the
// records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "switch/agw_tnc/agw_connection.h"
#include "switch/agw_tnc/agw_frame.h"
#include "switch/agw_tnc/agw_ports.h"
#include "switch/agw_tnc/agw_settings.h"
#include "switch/capture/capture_file.h"
#include "switch/host/link_holders.h"
#include "switch/host/monitor_ring.h"
#include "switch/host/switch_backend.h"
#include "switch/log/log.h"
#include "switch/node/heard_list.h"
#include "switch/settings/switch_environment.h"
#include "common/platform/monotonic_clock.h"
#include "common/platform/tick_counter.h"

namespace kvx {

class AgwTnc : public SwitchBackend {
public:
    // One link a host port, as the server keeps them apart.
    static constexpr int kMaxLinks = molt::kHostPortCount;
    // How long one host port may hold the server's stream for want of room
    // while other ports are attached.
    static constexpr uint64_t kStreamHoldMs = 2000;

    AgwTnc(const AgwSettings& settings, SwitchEnvironment env);
    ~AgwTnc() override;
    AgwTnc(const AgwTnc&) = delete;
    AgwTnc& operator=(const AgwTnc&) = delete;

    // SwitchBackend
    void addHolder(LinkHolder& holder) override;
    void removeHolder(LinkHolder& holder) override;
    const Callsign& stationCall() const override { return settings_.callsign; }
    bool readSignature(uint8_t vector, molt::SignatureOut out) override;
    void hostPortsInUse(bool inUse) override;
    // The socket work every request starts with: connect, read and hand on
    // what arrived, ask for the outstanding counts, send what waits.
    void service() override;
    int descriptors(int* fds, int max) override;
    int millisecondsToNextEvent() override;
    int radioPortCounts(molt::RadioPortCount* out, int max) override;
    bool radioPortsKnown() const override { return portsKnown_; }
    uint64_t framesHeard() const override;
    uint64_t framesSent() const override;
    int openLink(LinkHolder& holder, uint8_t radioPort, const ax25::LinkAddress& address,
                 ConnectOutcome& outcome) override;
    size_t sendOnLink(int slot, const uint8_t* data, size_t length) override;
    void disconnectLink(int slot) override;
    void letGo(int slot) override;
    // The TNC is held back by not reading its stream, not by RNR.
    void setLinkBusy(int, bool) override {}
    LinkView linkView(int slot) const override;
    int listPorts(PortListing* out, int max) override { return ports_.listPorts(out, max); }
    int listHeard(uint8_t port, HeardStation* out, int max) override;
    bool sendUnproto(uint8_t port, const Callsign& destination, std::string_view text) override;
    const MonitorRing& monitor() const override { return records_; }
    CaptureFile* capture() override { return capture_.get(); }

    bool serverReady() const { return server_ == Server::Ready; }

private:
    enum class Server { Idle, Connecting, AwaitingVersion, Ready };

    struct Slot {
        bool used = false;
        HostLinkState state = HostLinkState::None;
        uint8_t agwPort = 0;
        ax25::LinkAddress address;  // kept after the link ends, for its last news
        LinkHolder* holder = nullptr;
        uint8_t outstanding = 0;
        uint64_t outstandingAskedMs = 0;
    };
    struct PortCount {
        uint64_t heard = 0, sent = 0;
    };

    bool checkPresence(std::string& why);
    void beginConnect();
    void askVersion();
    void becomeReady();
    void startMonitoring();
    bool serverTalking() const { return server_ == Server::AwaitingVersion || server_ == Server::Ready; }
    void readFrames();
    bool dispatchFrame();
    int waitingFor(const AgwHeader& header, uint8_t* out);
    void deliverFarData(int slot, const AgwHeader& header, const uint8_t* data);
    void handleFrame(const AgwHeader& header, const uint8_t* data);
    void record(uint8_t portByte, const uint8_t* frame, size_t length);
    void handleConnected(const AgwHeader& header, const uint8_t* data);
    void handleDisconnected(const AgwHeader& header, const uint8_t* data);
    void endLink(int slot, LinkEvent event);
    void loseServer(const std::string& why);
    void resetInput();
    void closeForShutdown();
    bool sendFrame(char kind, uint8_t port, const Callsign* to, const uint8_t* data = nullptr, uint32_t length = 0,
                   uint8_t pid = 0);
    void flushOrLose();
    void report(const std::string& what, log::Level level);

    int findLink(uint8_t agwPort, const char (&call)[kAgwCallSize]) const;
    int farDataLink(const AgwHeader& header) const;
    int freeSlot() const;
    bool validSlot(int slot) const { return slot >= 0 && slot < kMaxLinks && slots_[slot].used; }
    // The host port that holds the link, or that a caller would take; 0
    // for none (or a holder that is no host port).
    uint8_t hostPortOf(int slot);
    uint8_t idleHostPort() const;
    int attachedCount() const;
    void endShedding();

    AgwSettings settings_;
    molt::TickCounter& ticks_;     // record stamps only
    molt::MonotonicClock& clock_;  // every timer
    AgwConnection connection_;
    AgwFrameReader reader_;

    Server server_ = Server::Idle;
    bool wanted_ = false;      // a host port is attached
    bool portsKnown_ = false;  // the server has sent its port list
    bool registered_ = false;  // per connection, as are the monitoring toggles
    bool rawMonitoring_ = false;
    bool textMonitoring_ = false;
    bool outageReported_ = false;
    uint64_t failMs_ = 0;  // when Idle: reconnect backoffMs_ after this
    uint64_t backoffMs_ = 0;
    std::string lastFailure_;
    uint64_t versionAskedMs_ = 0;
    bool heardFromServer_ = false;  // any byte since the version request

    Slot slots_[kMaxLinks];
    LinkHolders holders_;
    HostPorts* hostPorts_ = nullptr;  // among the holders, the host ports
    // It held the stream too long while other host ports waited: what it has
    // no room for is dropped (and counted) until it catches up.
    bool shedding_[molt::kHostPortCount] = {};

    AgwPorts ports_;
    PortCount portCounts_[AgwPorts::kMaxPorts] = {};
    HeardList heard_;
    MonitorRing records_;
    std::unique_ptr<CaptureFile> capture_;  // null: no capture file
    // What was read from the socket and not yet taken into frames; the
    // socket is read again only when it is all taken.
    uint8_t input_[4096] = {};
    size_t inputAt_ = 0, inputEnd_ = 0;
    // The reader holds a whole frame that waits for room; of a far
    // station's data, this much is handed on already.
    bool framePending_ = false;
    uint32_t pendingDelivered_ = 0;
    bool holding_ = false;  // the frame has waited for room since heldSinceMs_
    uint64_t heldSinceMs_ = 0;
    uint8_t frame_[molt::ax25::kMaxRadioFrame] = {};
};

}  // namespace kvx
