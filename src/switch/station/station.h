// The station core: this station's radio ports, its link table and what
// every frame it hears or sends goes to (the monitor ring, the heard list,
// the capture file). Whatever the radios are (TNCs over KISS, the
// simulator's channel), the links are ours: one ax25::Link per link, keyed
// by radio port, our callsign, the far callsign and path, and held by one
// holder (the host ports, or a client of the AGW server) that is told what
// comes of it.
//
// A far station calling a callsign of ours is offered to the holders in
// turn; with none to take it, it is answered DM. A second link between the
// same two callsigns on the same radio port is refused, whoever holds the
// first: on the air it would be the same link.
//
// A radio that goes away is reopened (the holders are told), and a link on
// its port is left to its own retries: it goes on if the radio is back in
// time, and ends with its failure report if not.
//
// What is sent waits in a TransmitQueue per radio port while the port holds
// its bound of air time (tx_queue_ms): the links' frames first, then each
// sender's (each AGW client, each KISS-server client, the host ports) in
// turn, each within a share of its own; a frame beyond a sender's share is
// refused, and the sender says so. A link does not cut new I frames while
// its port's queue holds link frames or the port its bound: its data waits
// in the link, so that its T1 starts when the frame can go, not behind
// another's flood.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "switch/link/link.h"
#include "switch/capture/capture_file.h"
#include "switch/capture/capture_settings.h"
#include "switch/host/link_holders.h"
#include "switch/host/monitor_ring.h"
#include "switch/host/sim_clock.h"
#include "switch/host/switch_backend.h"
#include "switch/node/heard_list.h"
#include "switch/radios/radio/radio_set.h"
#include "switch/settings/switch_environment.h"
#include "switch/link/port_links.h"
#include "switch/station/peer_versions.h"
#include "switch/station/transmit_queue.h"

namespace kvx {

struct StationSettings {
    uint8_t interrupt = molt::kDefaultInterrupt;
    Callsign callsign;
    ax25::LinkSettings link;
    CaptureSettings capture;  // every frame heard and sent, when a path is given
    // How long the presence check waits for a radio to open.
    int openTimeoutMs = 2000;
    // Radio port N's own link settings and lists, at N - 1; a port past the
    // end has `link` and no lists.
    std::vector<PortLinkSettings> portLinks;
    // Where the far stations learned to be v2.0 are kept; empty: this run only.
    std::string peersFile;
};

class Station : public SwitchBackend, private ax25::LinkSink, private RadioEvents {
public:
    static constexpr int kMaxLinks = 2 * molt::kHostPortCount;
    static constexpr int kShutdownSendMs = 500;

    struct Counts {
        uint64_t oversize = 0;    // frames longer than a record holds
        uint64_t badAddress = 0;  // frames whose address field cannot be read
        uint64_t badFraming = 0;
        uint64_t notSent = 0;     // frames a closed or full port could not take
    };

    // The links' timers and the radios' pauses run on `env.clock`; the tick
    // counter only stamps the monitor records.
    Station(const StationSettings& settings, std::unique_ptr<RadioSet> radios, SwitchEnvironment env);
    ~Station() override;
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // SwitchBackend
    void addHolder(LinkHolder& holder) override;
    void removeHolder(LinkHolder& holder) override;
    const Callsign& stationCall() const override { return settings_.callsign; }
    // The clock the links run on, for the fronts' own deadlines.
    molt::MonotonicClock& clock() { return clock_; }
    bool readSignature(uint8_t vector, molt::SignatureOut out) override;
    void hostPortsInUse(bool inUse) override;
    void service() override;
    void passStarted() override {
        passPaced_ = true;
        readsDue_ = true;
    }
    int descriptors(int* fds, int max) override;
    int millisecondsToNextEvent() override;
    int radioPortCounts(molt::RadioPortCount* out, int max) override;
    uint64_t framesHeard() const override;
    uint64_t framesSent() const override;
    int openLink(LinkHolder& holder, uint8_t radioPort, const ax25::LinkAddress& address,
                 ConnectOutcome& outcome) override;
    size_t sendOnLink(int slot, const uint8_t* data, size_t length) override;
    void disconnectLink(int slot) override;
    void letGo(int slot) override;
    void setLinkBusy(int slot, bool busy) override;
    LinkView linkView(int slot) const override;
    int listPorts(PortListing* out, int max) override;
    int listHeard(uint8_t port, HeardStation* out, int max) override;
    bool sendUnproto(uint8_t port, const Callsign& destination, std::string_view text) override;
    const MonitorRing& monitor() const override { return ring_; }
    CaptureFile* capture() override { return capture_.get(); }

    // ---- for the fronts that send frames of their own ----
    // The link of a slot that is in use, or null.
    const ax25::Link* link(int slot) const;
    // Who holds a link in use (null once let go) and the bytes of
    // information its holder gave it and it handed its holder.
    struct LinkTraffic {
        const LinkHolder* holder = nullptr;
        uint64_t bytesSent = 0, bytesReceived = 0;
    };
    LinkTraffic linkTraffic(int slot) const;
    // The slot of a link in use between these callsigns on the port, or -1.
    int findLinkFor(uint8_t radioPort, const Callsign& local, const Callsign& remote) const;
    // Shares of the radio ports' queues for `count` senders of a front, of
    // `frames` frames each; the first sender's number (the others follow),
    // -1 when there is no room. At start-up only: the shares are made then.
    int addSenders(int count, int frames);
    // A UI frame from `source` along `path` (digipeaters in sending order),
    // in `sender`'s share. False when the port is closed or the share full.
    bool sendUnprotoFrom(uint8_t port, const Callsign& source, const Callsign& destination, const ax25::LinkPath& path,
                         uint8_t pid, const uint8_t* info, size_t length, int sender = TransmitQueue::kHostPorts);
    // A whole frame as given (addresses first, no FCS); it must parse.
    bool sendRaw(uint8_t port, const uint8_t* frame, size_t length, int sender = TransmitQueue::kHostPorts);
    // The sender's frames waiting in the port's queue (not yet handed to it).
    int framesQueued(uint8_t port, int sender) const;
    // A TNC parameter frame to the radio port's TNC, for a front whose
    // settings let programs tune a shared radio; false when it cannot.
    bool sendParameter(uint8_t port, uint8_t command, const uint8_t* data, size_t length);
    int radioPortCount() const { return radios_->count(); }
    // The channel parameters of a radio port; null for no such port.
    const RadioPort* radio(uint8_t port) const;
    const ax25::LinkSettings& linkSettings() const { return settings_.link; }
    Counts counts() const;

private:
    struct Slot {
        Slot(ax25::LinkSink& sink, const ax25::LinkSettings& settings) : link(sink, settings) {}
        ax25::Link link;
        bool used = false;
        uint8_t radioPort = 0;
        LinkHolder* holder = nullptr;  // null once let go: its last news goes nowhere
        uint64_t bytesSent = 0, bytesReceived = 0;
    };

    // ax25::LinkSink
    void linkTransmit(ax25::Link& link, const uint8_t* frame, size_t length) override;
    void linkReceived(ax25::Link& link, const uint8_t* data, size_t length) override;
    void linkEvent(ax25::Link& link, LinkEvent event) override;
    void linkFellBack(ax25::Link& link) override;
    bool linkMayTransmit(const ax25::Link& link) override;
    // RadioEvents
    void radioFrame(RadioPort& port, const uint8_t* frame, size_t length) override;
    void radioOpened(RadioPort& port, bool again) override;
    void radioLost(RadioPort& port, const std::string& why) override;

    uint64_t clockNow();
    void dispatch(uint8_t radioPort, const ax25::ParsedFrame& frame);
    bool offerCall(int slot, uint8_t radioPort, const ax25::LinkAddress& address);
    // False: the port is closed, or the sender's share is full.
    bool transmit(uint8_t radioPort, const uint8_t* frame, size_t length, int sender);
    // Hands the port what its bound lets it take, links first.
    void drain(int index);
    void resumeLinks(int index);
    bool portOpen(uint8_t radioPort) const;
    int findLink(uint8_t radioPort, const ax25::LinkAddress& address) const;
    int freeSlot() const;
    int slotOf(const ax25::Link& link) const;
    void bind(int slot, LinkHolder* holder, uint8_t radioPort, const ax25::LinkAddress& address);
    void closeRadios();
    void report(const std::string& what);
    void openCapture();
    void captured(uint8_t radioPort, bool sent, const uint8_t* frame, size_t length);

    struct PortCount {
        uint64_t heard = 0, sent = 0;
    };

    // The link settings of a radio port, for a link to `remote` there.
    ax25::LinkSettings linkSettingsFor(uint8_t radioPort, const Callsign& remote) const;
    bool heldToV20(uint8_t radioPort, const Callsign& remote) const;

    StationSettings settings_;
    PeerVersions peers_;
    std::unique_ptr<RadioSet> radios_;
    bool resident_;
    molt::MonotonicClock& clock_;
    SimClock stamps_;         // the tick count carried over midnight, for the stamps
    uint64_t tick_ = 0;       // ... as of the last service()
    int64_t captureMidnight_ = 0;  // wall clock, microseconds, at tick 0
    uint64_t now_ = 0;        // milliseconds of clock_, as of the last clockNow()
    bool passPaced_ = false;  // a loop asks deliveryPending() once a pass
    bool readsDue_ = true;    // the radios have not been read since it asked
    std::unique_ptr<Slot> slots_[kMaxLinks];
    LinkHolders holders_;
    MonitorRing ring_;
    HeardList heard_;
    std::unique_ptr<CaptureFile> capture_;
    uint64_t badAddress_ = 0;
    std::unique_ptr<PortCount[]> portCounts_;
    std::unique_ptr<TransmitQueue[]> queues_;  // one for each radio port
    bool linksHeld_[kMaxRadioPorts] = {};  // a link on the port was told to wait
    bool draining_[kMaxRadioPorts] = {};
    int linkTurn_[kMaxRadioPorts] = {};    // the link slot last let send on the port
    uint64_t queueLost_ = 0;  // for a closed port, or queued and then lost with the radio
    uint8_t frame_[ax25::kMaxLinkFrame] = {};
};

}  // namespace kvx
