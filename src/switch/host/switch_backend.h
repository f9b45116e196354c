// What the host-port layer needs of whatever runs the links: the station
// core over its own radio ports and link layer, or a software TNC reached
// over AGW that holds its links itself. The host ports are one holder of
// links among others (the AGW server's clients are more): a link lives in a
// slot of the backend's link table, and the backend tells its holder what
// comes of it, by the slot.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "switch/link/callsign.h"
#include "switch/link/link_event.h"
#include "switch/link/link_frame.h"
#include "switch/node/node_radio.h"
#include "common/host/resident_switch.h"

namespace kvx {

class CaptureFile;
class HostPorts;
class MonitorRing;

// A link's state as a host port is shown it (GetSessionInfo AH).
enum class HostLinkState : uint8_t {
    None = 0,
    Connecting = 1,
    Connected = 2,
    Disconnecting = 3,
    AwaitingPoll = 4,  // waiting for the answer to a poll
    FrameReject = 5,   // after an FRMR
};

// One link, as its holder sees it.
struct LinkView {
    bool exists = false;
    uint8_t radioPort = 0;  // 1-based
    HostLinkState state = HostLinkState::None;
    ax25::LinkAddress address;  // local: this station's call on the link; remote: the far station
    // GetSessionInfo BL, CL and DL, as the backend fills them.
    uint8_t bl = 0, cl = 0, dl = 0;

    bool up() const { return state == HostLinkState::Connected || state == HostLinkState::AwaitingPoll; }
};

class LinkHolder {
public:
    virtual ~LinkHolder() = default;
    // A far station calls `address.local` on `radioPort`: true when the
    // holder takes the link in `slot`, which is then the holder's.
    virtual bool acceptCall(int slot, uint8_t radioPort, const ax25::LinkAddress& address) = 0;
    // A callsign of the holder's, answered (DM) even when no call is taken.
    virtual bool answersTo(const Callsign& call) const = 0;
    // Information received in order on a link of the holder's.
    virtual void linkReceived(int slot, const uint8_t* data, size_t length) = 0;
    // How much more the holder can take for the link now; a backend that
    // cannot hold back a far station waits with what does not fit.
    virtual size_t linkRoom(int slot) const = 0;
    // A link came up or ended; after an end the slot is no longer the holder's.
    virtual void linkEvent(int slot, LinkEvent event) = 0;
    // The radio under the link went away; the link runs on its own retries.
    virtual void linkWaitsForRadio(int slot) { (void)slot; }
    // News of the switch for the operators (a radio lost and open again),
    // without the "*** " lead; true when an operator was told.
    virtual bool switchNews(std::string_view line) { (void)line; return false; }
    // The host ports, when the holder is they: a backend that reads every
    // host port's traffic from one stream it cannot hold back per port
    // weighs their room itself, and counts what it has to drop for them.
    virtual HostPorts* hostPorts() { return nullptr; }
};

class SwitchBackend {
public:
    virtual ~SwitchBackend() = default;

    // The holders, in the order calls are offered to them. A holder stays
    // until it is taken away again.
    virtual void addHolder(LinkHolder& holder) = 0;
    virtual void removeHolder(LinkHolder& holder) = 0;
    virtual const Callsign& stationCall() const = 0;

    // The presence check.
    virtual bool readSignature(uint8_t vector, molt::SignatureOut out) = 0;
    // Whether any host port is attached. In a terminal's own process the
    // radios are opened for the first and closed after the last; the
    // resident switch keeps them open regardless.
    virtual void hostPortsInUse(bool inUse) = 0;
    // The upkeep every request starts with: radios read, timers run.
    virtual void service() = 0;
    // The loop is about to ask whether anything is due and sleep: the
    // radios are read at the next request, once a pass.
    virtual void passStarted() {}
    virtual int descriptors(int* fds, int max) = 0;
    virtual int millisecondsToNextEvent() = 0;
    virtual int radioPortCounts(molt::RadioPortCount* out, int max) = 0;
    // False while the backend does not know its radio ports yet (a TNC that
    // has not sent its port list): a host port is greeted once it does, so
    // that a program that waits for the greeting finds them.
    virtual bool radioPortsKnown() const { return true; }
    // Frames heard and sent on every radio port, for the station status.
    virtual uint64_t framesHeard() const = 0;
    virtual uint64_t framesSent() const = 0;

    // The links. openLink starts one for `holder` from this station's call
    // and returns its slot, or -1 with the reason in `outcome`.
    virtual int openLink(LinkHolder& holder, uint8_t radioPort, const ax25::LinkAddress& address,
                         ConnectOutcome& outcome) = 0;
    // Bytes for a link that is up; how many it took.
    virtual size_t sendOnLink(int slot, const uint8_t* data, size_t length) = 0;
    // Ends a link once what is queued has gone; a second call at once.
    virtual void disconnectLink(int slot) = 0;
    // The holder lets go: the link is ended at once, its news no longer told.
    virtual void letGo(int slot) = 0;
    // The holder cannot take more for now (RNR), or can again.
    virtual void setLinkBusy(int slot, bool busy) = 0;
    virtual LinkView linkView(int slot) const = 0;

    // The radio side of the node commands.
    virtual int listPorts(PortListing* out, int max) = 0;
    virtual int listHeard(uint8_t port, HeardStation* out, int max) = 0;
    virtual bool sendUnproto(uint8_t port, const Callsign& destination, std::string_view text) = 0;

    // Every frame heard and sent, for the host ports that monitor; the
    // capture file, null for none.
    virtual const MonitorRing& monitor() const = 0;
    virtual CaptureFile* capture() = 0;
};

}  // namespace kvx
