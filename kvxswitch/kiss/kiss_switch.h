// The substitute switch over KISS TNCs: it does all the AX.25 work itself,
// as the resident switch did over its radio ports. The TNCs only send and
// receive frames; this station's data links run here, one per far station
// and digipeater path, and every frame heard or sent is a monitor record.
//
// Requests, as this switch takes them:
//   SetPortFlags  DX nonzero attaches the host port (the node greets each
//                 attach); CX bit 7 asks for monitor records. DX 0 detaches
//                 it: its link is ended with DISC (and keeps its slot until
//                 the far station has answered or the retries are out).
//                 In a terminal's own process the radio ports are closed
//                 when no host port is left; in the resident switch they
//                 stay open, so that far stations are still heard and
//                 answered. Returns 0.
//   SendData      while no link is up, lines for the node command
//                 interpreter (CONNECT, DISCONNECT, PORTS, MHEARD, UNPROTO);
//                 while connected, data for the far station, sent in I
//                 frames of at most PACLEN bytes.
//   ReceiveData   what the far station sent, the node's replies and the
//                 link's news ("*** CONNECTED to W2BBB"). A delivery never
//                 begins 0xAA 0xAA: a leading 0xAA goes alone.
//   SessionRequest 2 ends the link (once what is queued has gone; a second
//                 one at once), or abandons a connect.
//   GetSessionInfo the far station's call while there is a link; AL the
//                 radio port, AH the link state (0 none, 1 connecting,
//                 2 connected, 3 disconnecting, 4 waiting for an answer to
//                 a poll, 5 after an FRMR), BL the I frames outstanding,
//                 CL the retry count, DL the digipeaters of the path.
//   FetchMonitorFrame one record per request: heard frames with the radio
//                 port, sent ones with bit 7 of the port byte set.
//   F4Request     nothing: there is no switch status to log.
// An incoming SABM to the station callsign opens a link on the first
// attached host port that has none; with none free it is answered DM.
// One to a callsign the link holder (the AGW server) has taken opens a link
// of the holder's; the holder's links share the table and the radio ports.
// A TNC that goes away is reopened (the session window is told), and a link
// on its port is left to its own retries: it goes on if the TNC is back in
// time, and ends with its failure report if not.
// Every frame heard and sent also goes to the capture file of the settings;
// a capture that fails is told once, as received data, to a host port with
// no link up.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kvxswitch/ax25/link.h"
#include "kvxswitch/capture/capture_file.h"
#include "kvxswitch/kiss/kiss_port.h"
#include "kvxswitch/kiss/kiss_session.h"
#include "kvxswitch/kiss/link_holder.h"
#include "kvxswitch/kiss/kiss_settings.h"
#include "kvxswitch/node/heard_list.h"
#include "kvxswitch/host/monitor_ring.h"
#include "kvxswitch/switch_environment.h"
#include "pc/monotonic_clock.h"
#include "pc/tick_counter.h"
#include "switch/resident_switch.h"

namespace kvx {

class KissSwitch : public molt::ResidentSwitch, private ax25::LinkSink, private KissPortEvents {
public:
    static constexpr int kHostPortCount = 64;
    // One for every host port, and as many again for AGW clients.
    static constexpr int kMaxLinks = 2 * kHostPortCount;
    static constexpr int kShutdownSendMs = 500;

    struct Counts {
        uint64_t oversize = 0;        // KISS frames longer than a record holds
        uint64_t badAddress = 0;      // frames whose address field cannot be read
        uint64_t badEscape = 0;
        uint64_t notSent = 0;         // frames a closed or full port could not take
        uint64_t notDelivered = 0;    // bytes a host port had no room for
    };

    // The links' timers and the ports' pauses run on `env.clock`; the tick
    // counter only stamps the monitor records.
    KissSwitch(const KissSettings& settings, SwitchEnvironment env);
    ~KissSwitch() override;

    bool readSignature(uint8_t vector, molt::SignatureOut out) override;
    uint8_t setPortFlags(uint8_t port, uint16_t dx, uint16_t cx) override;
    void sendData(uint8_t port, const uint8_t* data, uint16_t count) override;
    uint16_t receiveData(uint8_t port, uint8_t* buffer, uint16_t capacity) override;
    molt::SwitchState getState(uint8_t port) override;
    void ackState(uint8_t port) override;
    void sessionRequest(uint8_t port, uint16_t code) override;
    molt::SessionInfo getSessionInfo(uint8_t port, molt::SessionCallsignOut callsign) override;
    uint16_t fetchMonitorFrame(uint8_t port, molt::MonitorRecordOut buffer) override;
    void f4Request(uint8_t port, uint16_t dx) override;
    molt::SwitchLosses takeLosses(uint8_t port) override;

    void upkeep() override {
        readsDue_ = true;
        service();
    }
    int radioPortCounts(molt::RadioPortCount* out, int max) override;

    bool deliveryPending() override;
    int descriptors(int* fds, int max) override;
    int millisecondsToNextEvent() override;

    // The work every request starts with: the ports read and kept open, the
    // links' timers run. Under a loop that asks deliveryPending() before it
    // sleeps, the ports are read only at the first request after each such
    // question, once a pass: what arrives later in the pass wakes the next.
    void service();

    Counts counts() const;
    const ax25::Link* linkOf(uint8_t hostPort) const;

    // The radio side of the sessions' node commands.
    int listPorts(PortListing* out, int max) const;
    int listHeard(uint8_t port, HeardStation* out, int max);
    ConnectOutcome connect(KissSession& session, const ConnectRequest& request);
    bool disconnect(KissSession& session);
    bool sendUnproto(uint8_t port, const Callsign& destination, std::string_view text);

    // ---- links and frames for a holder other than a host port ----
    // One holder at most; null to have none.
    void setLinkHolder(LinkHolder* holder) { holder_ = holder; }
    // Starts a link for the holder; its slot, or -1 with the reason.
    int openHeldLink(uint8_t radioPort, const ax25::LinkAddress& address, ConnectOutcome& outcome);
    // The link of a slot the holder has, or null.
    ax25::Link* heldLink(int slot);
    uint8_t linkPort(int slot) const { return links_[slot]->radioPort; }
    // The link of a slot whatever its state (its address stays until reused).
    const ax25::Link& slotLink(int slot) const { return links_[slot]->link; }
    void setHeldLinkBusy(int slot, bool busy);
    // Bytes for a held link that is up; how many it took (the rest does not fit now).
    size_t sendOnHeld(int slot, const uint8_t* data, size_t length);
    // Ends a held link once what is queued has gone; a second call at once.
    void disconnectHeld(int slot);
    // A held link the holder lets go: ended at once, its news no longer told.
    void letGo(int slot);
    // The slot of a used link between these stations on the port, or -1.
    int findLinkFor(uint8_t radioPort, const Callsign& local, const Callsign& remote) const;
    // A UI frame from `source` along `path` (digipeaters in sending order).
    bool sendUnprotoFrom(uint8_t port, const Callsign& source, const Callsign& destination, const ax25::LinkPath& path,
                         uint8_t pid, const uint8_t* info, size_t length);
    // A whole frame as given (addresses first, no FCS); it must parse.
    bool sendRaw(uint8_t port, const uint8_t* frame, size_t length);
    const MonitorRing& monitor() const { return ring_; }
    const KissPortSettings* portSettings(uint8_t port) const;
    int radioPortCount() const { return portCount_; }
    const Callsign& stationCall() const { return settings_.callsign; }
    const ax25::LinkSettings& linkSettings() const { return settings_.link; }

private:
    struct LinkSlot {
        LinkSlot(ax25::LinkSink& sink, const ax25::LinkSettings& settings) : link(sink, settings) {}
        ax25::Link link;
        bool used = false;
        uint8_t radioPort = 0;
        KissSession* session = nullptr;
        bool held = false;      // the holder's
        bool incoming = false;  // the far station called
    };

    // ax25::LinkSink
    void linkTransmit(ax25::Link& link, const uint8_t* frame, size_t length) override;
    void linkReceived(ax25::Link& link, const uint8_t* data, size_t length) override;
    void linkEvent(ax25::Link& link, LinkEvent event) override;
    // KissPortEvents
    void portFrame(KissPort& port, const uint8_t* frame, size_t length) override;
    void portOpened(KissPort& port, bool again) override;
    void portLost(KissPort& port, const std::string& why) override;

    KissSession* session(uint8_t hostPort);
    uint64_t clockNow();
    void dispatch(uint8_t radioPort, const ax25::ParsedFrame& frame);
    bool transmit(uint8_t radioPort, const uint8_t* frame, size_t length);  // false: the port could not take it
    int findLink(uint8_t radioPort, const ax25::LinkAddress& address) const;
    int freeLink() const;
    LinkSlot* slotOf(const ax25::Link& link);
    void bind(int slot, KissSession& session, uint8_t radioPort, const ax25::LinkAddress& address);
    void bindHeld(int slot, uint8_t radioPort, const ax25::LinkAddress& address, bool incoming);
    int slotIndex(const LinkSlot& slot) const;
    void settleSessions();
    void detach(KissSession& session);
    void closePorts();
    void report(const std::string& what);

    struct PortCount {
        uint64_t heard = 0, sent = 0;
    };

    KissSettings settings_;
    bool resident_;  // the radio ports stay open for the switch's whole life
    molt::TickCounter& ticks_;
    molt::MonotonicClock& clock_;
    uint64_t now_ = 0;  // milliseconds of clock_, as of the last clockNow()
    bool passPaced_ = false;  // a loop asks deliveryPending() once a pass
    bool readsDue_ = true;    // the ports have not been read since it asked
    std::unique_ptr<KissPort> ports_[kMaxKissPorts];
    int portCount_ = 0;
    std::unique_ptr<LinkSlot> links_[kMaxLinks];
    std::unique_ptr<KissSession> sessions_[kHostPortCount];
    MonitorRing ring_;
    HeardList heard_;
    std::unique_ptr<CaptureFile> capture_;
    uint64_t badAddress_ = 0;
    PortCount portCounts_[kMaxKissPorts];
    LinkHolder* holder_ = nullptr;
    uint8_t frame_[ax25::kMaxLinkFrame] = {};
};

}  // namespace kvx
