// One host port of the AGW backend: its node command interpreter, what it
// has received and not yet taken, its monitor cursor, and its link, which
// the server knows by (radio port, station callsign, far callsign). The
// radio side of its node commands is the backend's, for this port.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kvxswitch/ax25/callsign.h"
#include "kvxswitch/host/byte_queue.h"
#include "kvxswitch/host/host_delivery.h"
#include "kvxswitch/host/monitor_ring.h"
#include "kvxswitch/node/node_commands.h"
#include "kvxswitch/node/node_radio.h"

namespace kvx {

class AgwSwitch;

enum class AgwLinkState : uint8_t { None = 0, Connecting = 1, Connected = 2, Disconnecting = 3 };

class AgwSession : public NodeRadio, public NodeOutput {
public:
    static constexpr size_t kReceiveSize = 32 * 1024;

    AgwSession(AgwSwitch& owner, uint8_t port, const Callsign& station)
        : node(*this, *this, station), hostPort(port), owner_(owner) {}

    // The link's far end is (AGW port, far station): this station's call is
    // the same on every host port.
    bool holds(uint8_t agwPort, const Callsign& station) const {
        return link != AgwLinkState::None && linkPort == agwPort && farStation == station;
    }
    void setLink(AgwLinkState state) {
        if (link == state) return;
        link = state;
        changed = true;
    }
    // Forgets the link, the node's half line and any news not taken: the
    // port is left by its program.
    void detach();

    // NodeRadio: the backend's radio ports, for this host port.
    int listPorts(PortListing* out, int max) override;
    int listHeard(uint8_t port, HeardStation* out, int max) override;
    ConnectOutcome connect(const ConnectRequest& request) override;
    bool disconnect() override;
    bool sendUnproto(uint8_t port, const Callsign& destination, std::string_view text) override;
    // NodeOutput
    void nodeText(std::string_view text) override {
        received.push(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }

    HostPortView hostView() const { return {attached, link != AgwLinkState::None, received.empty()}; }

    NodeCommands node;
    const uint8_t hostPort;  // 1 to 64
    // The backend reads from its server only while there is room here (the
    // server and TCP hold the rest).
    ByteQueue<kReceiveSize> received;
    bool attached = false;
    bool greeted = false;
    bool monitoring = false;
    MonitorCursor cursor;
    // It held the server's stream too long while other ports waited: what
    // it has no room for is dropped (and counted) until it drains.
    bool shedding = false;
    uint64_t shedBytes = 0;     // far station's data dropped so
    uint64_t unrecorded = 0;    // frames too long for a record, while it monitored
    uint64_t recordsTold = 0, bytesTold = 0;  // of the losses, what takeLosses has handed on

    AgwLinkState link = AgwLinkState::None;
    bool changed = false;        // GetState reports it until AckState
    Callsign farStation;
    uint8_t linkPort = 0;        // AGW port, 0-based
    uint8_t linkDigipeaters = 0;
    uint8_t outstanding = 0;
    uint64_t outstandingAskedMs = 0;

private:
    AgwSwitch& owner_;
};

}  // namespace kvx
