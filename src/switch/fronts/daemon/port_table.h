// The resident switch's 64 host ports between the backend and the programs
// that claim them. Each port has its own kept data, state and monitor queue,
// filled from the backend on every pass of the switch's loop and emptied
// into its program's socket as fast as that program reads: a slow program
// loses its oldest monitor records (and is told how many), and when its
// kept data reaches the bound, the switch stops taking that port's data from
// the backend, whose own flow control (or its own bound) then applies.
//
// A port outlives its program while a link is up: the program's final
// SetPortFlags, or its going away, leaves the port attached at the backend
// (monitoring off) and the link up; what arrives is kept until a program
// claims the port again, which is then told the link's state first.
//
// Data sent to a program stays kept (and counts against the bound) until
// the program says it has taken it; a program that goes away without
// saying so leaves it for the next, who is sent it again from the first
// byte not taken. Each claim opens a delivery session, except that a
// program coming back to the session it had, holding some of what it was
// sent, is sent only the rest.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "switch/fronts/resident/delivery_queue.h"
#include "switch/fronts/resident/record_queue.h"
#include "switch/fronts/resident/wire.h"
#include "common/platform/monotonic_clock.h"
#include "common/host/host_interface.h"
#include "common/host/resident_switch.h"

namespace kvx {

using molt::kHostPortCount;
using molt::kMonitorWanted;

class PortTable {
public:
    static constexpr size_t kKeptBytes = 16 * 1024;
    static constexpr size_t kQueuedRecords = 128;
    // Per port and pass, so that one flooded port cannot starve the rest.
    static constexpr int kRecordsPerPass = 32;
    static constexpr int kDeliveriesPerPass = 16;

    struct Owner {
        int client = -1;  // the program's slot in the switch; -1 for none
        pid_t pid = 0;
        char programId[wire::kMaxProgramId + 1] = {};
    };

    struct Port {
        Owner owner;
        uint32_t session = 0;       // the delivery session of the last claim
        uint32_t taken = 0;         // data bytes of it taken, counting on past its top
        bool attached = false;      // at the backend
        uint16_t dx = 0, cx = 0;    // the flags last made there
        uint16_t linkCx = 0;        // nonzero while a link exists
        bool changed = false;       // a state change the program has not acknowledged
        bool stateDue = false;      // the state is to be sent to the program
        molt::SessionInfo info;
        uint8_t callsign[wire::kCallsignField] = {};
        DeliveryQueue<kKeptBytes> received;
        RecordQueue<kQueuedRecords> records;
        molt::SwitchLosses losses;  // to be told to the program
        uint64_t lastHeardMs = 0;   // when the far station last sent data, or the program left
        bool idleEnded = false;     // the link was asked to end for idleness
    };

    // `detachedIdleMs`: a link left by its program and idle (nothing
    // received from the far station) this long is ended; 0 for never.
    PortTable(molt::ResidentSwitch& backend, molt::MonotonicClock& clock, uint64_t detachedIdleMs = 0)
        : backend_(backend),
          clock_(clock),
          detachedIdleMs_(detachedIdleMs),
          // A switch started later numbers on from a later clock, so that a
          // program coming back is not taken for one of its sessions.
          lastSession_(static_cast<uint32_t>(clock.milliseconds())) {}
    PortTable(const PortTable&) = delete;
    PortTable& operator=(const PortTable&) = delete;

    // False, with a line for the program in `why`, when the port is out of
    // range or already held by a running program.
    // `session`, `received`, `told`: when the program comes back, the
    // delivery session it had and the data bytes of it that it received and
    // that it said it took (the last such word may have been lost).
    bool claim(uint8_t port, const Owner& owner, char* why, size_t whyCapacity, uint32_t session = 0,
               uint32_t received = 0, uint32_t told = 0);
    // The program in slot `client` is gone, or made its final SetPortFlags;
    // nothing happens unless it holds the port. Returns what the backend
    // answered a detach (0 when the port stays attached).
    uint8_t release(uint8_t port, int client);

    // The program's requests; `port` is held by it.
    uint8_t setPortFlags(uint8_t port, uint16_t dx, uint16_t cx);
    void sendData(uint8_t port, const uint8_t* data, uint16_t count);
    void sessionRequest(uint8_t port, uint16_t code);
    void ackState(uint8_t port);
    void f4Request(uint8_t port, uint16_t dx);
    // The program has drawn and logged `count` more bytes of the data sent;
    // false when that is more than it was sent.
    bool taken(uint8_t port, uint32_t count);

    // Takes from the backend what every attached port has waiting, within
    // the bounds; true when a bound of this pass (not of a queue) stopped
    // it, so that the loop comes back at once.
    bool pump();
    // Takes the next message for the port's program, in the order data,
    // state, losses, records; false when nothing waits. The caller asks
    // only when the program's stream has room for it.
    bool next(uint8_t port, wire::Message& out);
    // The same, as the bytes on the wire, valid until the next call; null
    // when nothing waits. A monitor record that every monitoring port takes
    // is encoded once, for the first, and its bytes given to the others.
    const uint8_t* nextEncoded(uint8_t port, size_t& size, bool& record);

    // At stop: asks every link to end; true while any link is still up.
    void endLinks();
    bool anyLink() const;

    const Port& at(uint8_t port) const { return ports_[port - 1]; }
    static bool valid(uint8_t port) { return port >= 1 && port <= kHostPortCount; }

private:
    Port& port(uint8_t p) { return ports_[p - 1]; }
    void pumpPort(uint8_t p, bool& more);
    uint8_t detachAtBackend(uint8_t p);

    void endIdleLink(uint8_t p);
    bool recordIsNext(const Port& s) const;

    molt::ResidentSwitch& backend_;
    molt::MonotonicClock& clock_;
    uint64_t detachedIdleMs_;
    uint32_t lastSession_;
    Port ports_[kHostPortCount];
    uint8_t scratch_[molt::kSwitchBufferSize] = {};
    wire::Message message_;
    uint8_t encoded_[wire::kMaxMessage] = {};  // the last record encoded
    size_t encodedSize_ = 0;
    uint16_t encodedFetched_ = 0;
    uint8_t encodedRecord_[molt::kMonitorFetchSize] = {};
    uint8_t other_[wire::kMaxMessage] = {};
};

}  // namespace kvx
