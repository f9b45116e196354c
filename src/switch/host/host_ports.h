// The switch's 64 host ports, over any backend: the one implementation of
// the requests a program makes of its host port.
//
//   SetPortFlags  DX nonzero attaches the host port (the node greets each
//                 attach); CX bit 7 asks for monitor records. DX 0 detaches
//                 it: its link is ended with DISC. In a terminal's own
//                 process the radio ports are closed when no host port is
//                 left; in the resident switch they stay open. Returns 0.
//   SendData      while no link is up, lines for the node command
//                 interpreter (CONNECT, DISCONNECT, PORTS, MHEARD, UNPROTO);
//                 while connected, data for the far station.
//   ReceiveData   what the far station sent, the node's replies, the
//                 link's news ("*** CONNECTED to W2BBB"), the switch's news,
//                 and the status record F4 asked for. A far station's data
//                 never begins a delivery with 0xAA 0xAA: a leading 0xAA
//                 goes alone.
//   GetState      DX nonzero after a change of the link's state, until
//                 AckState; CX the link state (0 none).
//   SessionRequest 2 ends the link (once what is queued has gone; a second
//                 one at once), or abandons a connect; 1 means nothing.
//   GetSessionInfo the far station's call while there is a link; AL the
//                 radio port, AH the link state (HostLinkState), BL, CL and
//                 DL as the backend fills them.
//   FetchMonitorFrame one record per request: heard frames with the radio
//                 port, sent ones with bit 7 of the port byte set.
//   F4Request     DX 2: the next ReceiveData delivers a 200-byte status
//                 record (0xAA 0xAA, the frames heard as 16 bits low byte
//                 first, then a status line, NUL-padded).
// A far station calling the station's own callsign gets the first attached
// host port that has no link; with none free, the backend refuses it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "switch/host/byte_queue.h"
#include "switch/host/monitor_ring.h"
#include "switch/host/switch_backend.h"
#include "switch/node/node_commands.h"
#include "switch/node/node_radio.h"
#include "common/host/host_interface.h"
#include "common/host/resident_switch.h"

namespace kvx {

class HostPorts : public molt::ResidentSwitch, private LinkHolder {
public:
    static constexpr size_t kReceiveSize = 16 * 1024;
    // What a program sends waits here while the link's own queue is full.
    static constexpr size_t kSendSize = 16 * 1024;
    // The link is told we are busy while less than this is free, so that
    // one more I frame always fits; and ready again once this much is free.
    static constexpr size_t kBusyBelow = 2 * ax25::kMaxInfo;
    static constexpr size_t kReadyAbove = 4096;
    static_assert(kBusyBelow < kReadyAbove && kReadyAbove < kReceiveSize, "busy and ready must not flap");
    // Room a far station's data leaves for the switch's own lines.
    static constexpr size_t kOwnTextReserve = 1024;

    // `resident`: the switch runs on its own, and keeps its radios open
    // whether or not a host port is attached.
    HostPorts(SwitchBackend& backend, bool resident);
    // Over a backend of its own, which it outlives by nothing.
    HostPorts(std::unique_ptr<SwitchBackend> backend, bool resident);
    ~HostPorts() override;
    HostPorts(const HostPorts&) = delete;
    HostPorts& operator=(const HostPorts&) = delete;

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

    void upkeep() override { backend_.service(); settle(); }
    void upkeepOncePerPass() override { upkeepEachRequest_ = false; }
    int radioPortCounts(molt::RadioPortCount* out, int max) override { return backend_.radioPortCounts(out, max); }
    bool deliveryPending() override;
    int descriptors(int* fds, int max) override { return backend_.descriptors(fds, max); }
    int millisecondsToNextEvent() override { return backend_.millisecondsToNextEvent(); }

    SwitchBackend& backend() { return backend_; }

    // For the backend and the tests: what a host port holds.
    bool attached(uint8_t port) const;
    bool monitoring(uint8_t port) const;
    int linkSlot(uint8_t port) const;        // -1 for none
    size_t room(uint8_t port) const;         // free bytes of its received queue
    uint64_t droppedBytes(uint8_t port) const;  // received bytes it had no room for, since the start
    // Its monitor cursor has the whole ring still to read: one more record
    // would overwrite one it has not taken.
    bool monitorFull(uint8_t port) const;
    // Frames that never reached its monitor: overwritten before it took
    // them, or counted by the backend; since the start.
    uint64_t droppedRecords(uint8_t port) const;
    // What the backend had to drop for an attached host port that would
    // not take it (monitor records, received bytes): takeLosses tells it,
    // and droppedRecords and droppedBytes count it.
    void countLosses(uint8_t port, uint64_t records, uint64_t bytes);

private:
    struct Port;

    // LinkHolder
    bool acceptCall(int slot, uint8_t radioPort, const ax25::LinkAddress& address) override;
    bool answersTo(const Callsign& call) const override { return call == backend_.stationCall(); }
    void linkReceived(int slot, const uint8_t* data, size_t length) override;
    size_t linkRoom(int slot) const override;
    void linkEvent(int slot, LinkEvent event) override;
    void linkWaitsForRadio(int slot) override;
    bool switchNews(std::string_view line) override;
    HostPorts* hostPorts() override { return this; }

    Port* port(uint8_t hostPort) const;  // attached only
    Port* holderOf(int slot) const;
    void detach(Port& p);
    void settle();
    void greetWhenReady(Port& p);
    void feedLink(Port& p);
    void endLink(Port& p);
    uint16_t statusRecord(const Port& p, uint8_t* buffer);
    bool anyAttached() const;

    std::unique_ptr<SwitchBackend> owned_;  // before backend_: destroyed last
    SwitchBackend& backend_;
    bool resident_;
    bool upkeepEachRequest_ = true;
    std::unique_ptr<Port> ports_[molt::kHostPortCount];
};

}  // namespace kvx
