// One host port of the KISS backend: what the terminal attached there has
// been sent and not yet taken, its monitor cursor, whether its connection
// state changed, the link it has (at most one), and its node command
// interpreter, whose radio side is the backend's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kvxswitch/ax25/link.h"
#include "kvxswitch/node/node_commands.h"
#include "kvxswitch/node/node_radio.h"
#include "kvxswitch/host/byte_queue.h"
#include "kvxswitch/host/host_delivery.h"
#include "kvxswitch/host/monitor_ring.h"

namespace kvx {

class KissSwitch;

class KissSession : public NodeRadio, public NodeOutput {
public:
    static constexpr size_t kReceiveSize = 16 * 1024;
    // The link is told we are busy while less than this is free, so that
    // one more I frame always fits; and ready again once this much is free.
    static constexpr size_t kBusyBelow = 2 * ax25::kMaxInfo;
    static constexpr size_t kReadyAbove = 4096;

    KissSession(KissSwitch& owner, const Callsign& station) : node(*this, *this, station), owner_(owner) {}

    // What arrives for the terminal; false when some did not fit.
    bool deliver(const uint8_t* data, size_t length);
    size_t room() const { return kReceiveSize - received.size(); }

    // NodeRadio: the backend's radio ports, for this host port.
    int listPorts(PortListing* out, int max) override;
    int listHeard(uint8_t port, HeardStation* out, int max) override;
    ConnectOutcome connect(const ConnectRequest& request) override;
    bool disconnect() override;
    bool sendUnproto(uint8_t port, const Callsign& destination, std::string_view text) override;
    // NodeOutput
    void nodeText(std::string_view text) override {
        deliver(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }

    HostPortView hostView() const { return {attached, link >= 0, received.empty()}; }

    NodeCommands node;
    ByteQueue<kReceiveSize> received;
    uint64_t droppedBytes = 0;
    uint64_t receivedLost = 0;            // of those, received bytes not yet told
    bool attached = false;
    bool monitoring = false;
    MonitorCursor monitorCursor;
    bool changed = false;                 // GetState reports it until AckState
    int link = -1;                        // the backend's link slot, -1 for none
    ax25::LinkState shownState = ax25::LinkState::Disconnected;

private:
    KissSwitch& owner_;
};

}  // namespace kvx
