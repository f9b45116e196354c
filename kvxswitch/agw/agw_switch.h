// The substitute switch as a client of a software TNC's AGW interface: the
// TNC owns the radio and does the AX.25 work; this turns the terminal's
// requests into AGW frames and the server's frames into what the terminal
// is delivered (received data, connection state, monitor records).
//
// One AGW connection serves every host port. It never blocks the
// terminal's loop: every request does a little non-blocking socket work
// (service()), and a lost server is reconnected with backoff while the
// terminal runs on. The AGW 'k' and 'm' requests toggle monitoring, so their
// state is kept per connection and only ever switched on; which host ports
// get the records is each port's SetPortFlags CX bit 7.
//
// Each attached host port is a session of its own (agw_session.h): node
// commands, received data, link. The server tells links apart by (radio
// port, own call, far call), and the own call is the station's on every
// port, so two ports can hold links to two far stations at once but not to
// the same one on the same radio port: the second is refused in its session.
// Every C, D, d and Y frame goes to the port whose link it names. A station
// calling in takes the lowest attached port with no link; with none, the
// server is asked to end its link at once.
//
// Nothing the server sends is dropped for want of room while one host port
// is attached: one frame at a time is taken from the stream, and only when
// the queue it goes to (a port's bytes, or the monitor records of the ports
// that monitor) can take it; until then the frame waits, and the rest waits
// in the socket, in TCP and at the server. A far station's data goes in as
// far as there is room, so a frame longer than the queue still gets
// through, and it leaves room in the byte queue for the switch's own lines
// (link events, node replies, reports). With several ports attached one
// stream serves them all, so a port that holds it for longer than
// kStreamHoldMs sheds instead: what it has no room for is dropped and
// counted for takeLosses (its oldest monitor records, the rest of a far
// station's data), until its byte queue is half empty again.
//
// Link events are told in the switch's own words (link_messages.h), not in
// the server's. Every timer runs on the monotonic clock; the tick counter
// stamps the records.
//
// GetSessionInfo writes the far station's call (while a link exists) and
// returns: AL the radio port (AGW port + 1), AH the link state (0 none,
// 1 connecting, 2 connected, 3 disconnecting), BL the frames outstanding on
// the link (asked of the server once a second), CL the digipeaters of the
// link, DL 1 while the AGW server connection is up, 0 while it is being
// re-established.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kvxswitch/agw/agw_connection.h"
#include "kvxswitch/agw/agw_frame.h"
#include "kvxswitch/agw/agw_ports.h"
#include "kvxswitch/agw/agw_session.h"
#include "kvxswitch/agw/agw_settings.h"
#include "kvxswitch/capture/capture_file.h"
#include "kvxswitch/node/heard_list.h"
#include "kvxswitch/node/node_radio.h"
#include "kvxswitch/host/monitor_ring.h"
#include "kvxswitch/switch_environment.h"
#include "pc/monotonic_clock.h"
#include "pc/tick_counter.h"
#include "switch/resident_switch.h"

namespace kvx {

class AgwSwitch : public molt::ResidentSwitch {
public:
    static constexpr int kHostPortCount = 64;
    // How long one host port may hold the server's stream for want of room
    // while other ports are attached.
    static constexpr uint64_t kStreamHoldMs = 2000;

    AgwSwitch(const AgwSettings& settings, SwitchEnvironment env);
    ~AgwSwitch() override;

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

    bool deliveryPending() override;
    int descriptors(int* fds, int max) override;
    int millisecondsToNextEvent() override;

    // The socket work every request starts with: connect, read and handle
    // what arrived, ask for the outstanding count, send what waits.
    void service();

    AgwLinkState linkState(uint8_t port) const;
    bool serverReady() const { return server_ == Server::Ready; }
    // Frames that never reached the port's monitor: too long for a record,
    // or overwritten before the terminal took them.
    uint64_t droppedRecords(uint8_t port) const;
    uint64_t droppedBytes(uint8_t port) const;

    // The radio side of the sessions' node commands.
    int listPorts(PortListing* out, int max);
    int listHeard(uint8_t port, HeardStation* out, int max);
    ConnectOutcome connect(AgwSession& session, const ConnectRequest& request);
    bool disconnect(AgwSession& session);
    bool sendUnproto(uint8_t port, const Callsign& destination, std::string_view text);

private:
    enum class Server { Idle, Connecting, AwaitingVersion, Ready };

    AgwSession* session(uint8_t port) const;
    int attachedCount() const;
    void detach(AgwSession& session);
    void settle(AgwSession& session);
    bool checkPresence(std::string& why);
    void beginConnect();
    void askVersion();
    void becomeReady();
    void startMonitoring();
    bool serverTalking() const { return server_ == Server::AwaitingVersion || server_ == Server::Ready; }
    void readFrames();
    bool dispatchFrame();
    void deliverFarData(AgwSession& session, const AgwHeader& header, const uint8_t* data);
    int waitingFor(const AgwHeader& header, AgwSession** out);
    void handleFrame(const AgwHeader& header, const uint8_t* data);
    void record(uint8_t portByte, const uint8_t* frame, size_t length);
    void handleConnected(const AgwHeader& header, const uint8_t* data);
    void handleDisconnected(const AgwHeader& header, const uint8_t* data);
    AgwSession* linkOwner(uint8_t agwPort, const char (&call)[kAgwCallSize]) const;
    AgwSession* farDataOwner(const AgwHeader& header) const;
    AgwSession* connectTarget(const AgwHeader& header, const uint8_t* data) const;
    void loseServer(const std::string& why);
    void resetInput();
    void closeForShutdown();
    bool sendFrame(char kind, uint8_t port, const Callsign* to, const uint8_t* data = nullptr, uint32_t length = 0,
                   uint8_t pid = 0);
    void report(const std::string& what);

    AgwSettings settings_;
    molt::TickCounter& ticks_;   // record stamps only
    molt::MonotonicClock& clock_;  // every timer
    AgwConnection connection_;
    AgwFrameReader reader_;
    std::unique_ptr<AgwSession> sessions_[kHostPortCount];

    Server server_ = Server::Idle;
    bool wanted_ = false;           // a host port is attached
    bool portsKnown_ = false;       // the server has sent its port list
    bool registered_ = false;       // per connection, as are the monitoring toggles
    bool rawMonitoring_ = false;
    bool textMonitoring_ = false;
    bool outageReported_ = false;
    uint64_t failMs_ = 0;           // when Idle: reconnect backoffMs_ after this
    uint64_t backoffMs_ = 0;
    std::string lastFailure_;
    uint64_t versionAskedMs_ = 0;
    bool heardFromServer_ = false;  // any byte since the version request

    AgwPorts ports_;
    HeardList heard_;
    MonitorRing records_;
    std::unique_ptr<CaptureFile> capture_;  // null: no capture file
    // What was read from the socket and not yet taken into frames; the
    // socket is read again only when it is all taken.
    uint8_t input_[4096] = {};
    size_t inputAt_ = 0, inputEnd_ = 0;
    // The reader holds a whole frame that waits for room; of a far
    // station's data, this much is in the byte queue already.
    bool framePending_ = false;
    uint32_t pendingDelivered_ = 0;
    bool holding_ = false;          // the frame has waited for room since heldSinceMs_
    uint64_t heldSinceMs_ = 0;
    uint8_t frame_[molt::record::kMaxFrameLength] = {};
};

}  // namespace kvx
