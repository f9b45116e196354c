// The host ports' requests, their queues and node commands, and the news
// of their links, over whichever backend runs the links.
#include "switch/host/host_ports.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "switch/capture/capture_file.h"
#include "switch/host/host_delivery.h"
#include "switch/node/link_messages.h"

namespace kvx {
namespace {

const char* stateWords(HostLinkState s) {
    switch (s) {
        case HostLinkState::None: return "no link";
        case HostLinkState::Connecting: return "connecting to";
        case HostLinkState::Connected:
        case HostLinkState::AwaitingPoll:
        case HostLinkState::FrameReject: return "connected to";
        case HostLinkState::Disconnecting: return "disconnecting from";
    }
    return "";
}

ax25::LinkPath pathOf(const ConnectRequest& request) {
    ax25::LinkPath path;
    path.count = std::min(request.digipeaterCount, ax25::kMaxPath);
    for (int i = 0; i < path.count; ++i) path.calls[i] = request.digipeaters[i];
    return path;
}

}  // namespace

struct HostPorts::Port : NodeRadio, NodeOutput {
    Port(HostPorts& o, uint8_t n, const Callsign& station) : node(*this, *this, station), number(n), owner(o) {}

    // What arrives for the program; false when some did not fit.
    bool deliver(const uint8_t* data, size_t length) {
        const size_t taken = received.push(data, length);
        droppedBytes += length - taken;
        receivedLost += length - taken;
        return taken == length;
    }
    HostPortView view() const { return {attached, link >= 0, received.empty() && !statusWanted}; }

    int listPorts(PortListing* out, int max) override { return owner.backend_.listPorts(out, max); }
    int listHeard(uint8_t port, HeardStation* out, int max) override {
        return owner.backend_.listHeard(port, out, max);
    }
    ConnectOutcome connect(const ConnectRequest& request) override {
        if (link >= 0) return ConnectOutcome::LinkInUse;
        ax25::LinkAddress address;
        address.local = owner.backend_.stationCall();
        address.remote = request.station;
        address.path = pathOf(request);
        ConnectOutcome outcome = ConnectOutcome::Failed;
        const int slot = owner.backend_.openLink(owner, request.port, address, outcome);
        if (slot < 0) return outcome;
        link = slot;
        busy = false;
        shown = owner.backend_.linkView(slot).state;
        changed = true;
        return ConnectOutcome::Started;
    }
    bool disconnect() override {
        if (link < 0) return false;
        owner.endLink(*this);
        return true;
    }
    bool sendUnproto(uint8_t port, const Callsign& destination, std::string_view text) override {
        return owner.backend_.sendUnproto(port, destination, text);
    }
    void nodeText(std::string_view text) override {
        deliver(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }

    NodeCommands node;
    const uint8_t number;
    HostPorts& owner;
    ByteQueue<kReceiveSize> received;
    ByteQueue<kSendSize> sending;  // for the link, once it has room
    bool endWhenSent = false;      // a disconnect waits for `sending` to empty
    uint64_t droppedBytes = 0;
    uint64_t receivedLost = 0;  // of those, what takeLosses has not yet handed on
    uint64_t recordsDropped = 0;  // monitor records the backend dropped, since the start
    uint64_t recordsLost = 0;     // of those, what takeLosses has not yet handed on
    bool attached = false;
    bool monitoring = false;
    MonitorCursor cursor;
    bool changed = false;       // GetState reports it until AckState
    bool statusWanted = false;  // F4 asked for a status record
    bool greetDue = false;      // attached before the backend knew its radio ports
    int link = -1;              // the backend's slot, -1 for none
    bool busy = false;          // the link is told we are busy
    HostLinkState shown = HostLinkState::None;
};

HostPorts::HostPorts(SwitchBackend& backend, bool resident) : backend_(backend), resident_(resident) {
    for (int i = 0; i < molt::kHostPortCount; ++i)
        ports_[i] = std::make_unique<Port>(*this, static_cast<uint8_t>(i + 1), backend.stationCall());
    backend_.addHolder(*this);
}

HostPorts::HostPorts(std::unique_ptr<SwitchBackend> backend, bool resident) : HostPorts(*backend, resident) {
    owned_ = std::move(backend);
}

HostPorts::~HostPorts() { backend_.removeHolder(*this); }

// ---- the requests ----

bool HostPorts::readSignature(uint8_t vector, molt::SignatureOut out) { return backend_.readSignature(vector, out); }

uint8_t HostPorts::setPortFlags(uint8_t number, uint16_t dx, uint16_t cx) {
    if (number < 1 || number > molt::kHostPortCount) return 0;
    Port& p = *ports_[number - 1];
    if (dx == 0) {
        if (p.attached) detach(p);
        return 0;
    }
    const bool monitor = (cx & molt::kMonitorWanted) != 0;
    if (monitor && !p.monitoring) backend_.monitor().startReading(p.cursor);
    p.monitoring = monitor;
    // Each program that attaches is greeted (in the resident switch one
    // program after another may use the port); the flags made again are not.
    const bool attaching = !p.attached;
    p.attached = true;
    backend_.hostPortsInUse(true);
    if (attaching) {
        p.greetDue = true;
        greetWhenReady(p);
    }
    if (upkeepEachRequest_) upkeep();
    return 0;
}

void HostPorts::sendData(uint8_t number, const uint8_t* data, uint16_t count) {
    Port* p = port(number);
    if (p == nullptr) return;
    backend_.service();
    if (p->link >= 0 && backend_.linkView(p->link).up()) {
        if (!p->endWhenSent) {
            const size_t taken = p->sending.push(data, count);
            p->droppedBytes += count - taken;
            feedLink(*p);
        }
    } else if (p->link < 0 || backend_.linkView(p->link).state == HostLinkState::Connecting) {
        // While a connect is under way the node still answers (D cancels it).
        p->node.receive(data, count);
    }
    if (upkeepEachRequest_) upkeep();
}

uint16_t HostPorts::receiveData(uint8_t number, uint8_t* buffer, uint16_t capacity) {
    if (upkeepEachRequest_) upkeep();
    Port* p = port(number);
    if (p == nullptr || capacity == 0) return 0;
    if (const uint16_t n = takeCaptureReport(backend_.capture(), p->view(), buffer, capacity)) return n;
    if (p->statusWanted && capacity >= molt::kRawRecordSize) {
        p->statusWanted = false;
        return statusRecord(*p, buffer);
    }
    const uint16_t n = takeDelivery(p->received, buffer, capacity);
    if (n != 0) settle();
    return n;
}

molt::SwitchState HostPorts::getState(uint8_t number) {
    if (upkeepEachRequest_) upkeep();
    molt::SwitchState state;
    if (const Port* p = port(number)) {
        state.dx = p->changed ? 1 : 0;
        state.cx = static_cast<uint16_t>(p->link >= 0 ? static_cast<uint8_t>(p->shown) : 0);
    }
    return state;
}

void HostPorts::ackState(uint8_t number) {
    if (Port* p = port(number)) p->changed = false;
}

void HostPorts::sessionRequest(uint8_t number, uint16_t code) {
    Port* p = port(number);
    if (p == nullptr || code != molt::kSessionDisconnect) return;
    backend_.service();
    p->disconnect();
    if (upkeepEachRequest_) upkeep();
}

molt::SessionInfo HostPorts::getSessionInfo(uint8_t number, molt::SessionCallsignOut callsign) {
    molt::SessionInfo info;
    const Port* p = port(number);
    if (p == nullptr || p->link < 0) return info;
    const LinkView view = backend_.linkView(p->link);
    char text[kCallsignTextSize];
    const int n = view.address.remote.format(text);
    std::memcpy(callsign.data(), text, std::min(callsign.size(), static_cast<size_t>(n)));
    info.ax = static_cast<uint16_t>(view.radioPort | static_cast<uint8_t>(view.state) << 8);
    info.bx = view.bl;
    info.cx = view.cl;
    info.dx = view.dl;
    return info;
}

uint16_t HostPorts::fetchMonitorFrame(uint8_t number, molt::MonitorRecordOut buffer) {
    if (upkeepEachRequest_) upkeep();
    Port* p = port(number);
    if (p == nullptr || !p->monitoring) return 0;
    return backend_.monitor().fetch(p->cursor, buffer.data());
}

void HostPorts::f4Request(uint8_t number, uint16_t dx) {
    if (Port* p = port(number)) p->statusWanted = p->statusWanted || dx == molt::kStatusRecordWanted;
}

molt::SwitchLosses HostPorts::takeLosses(uint8_t number) {
    molt::SwitchLosses losses;
    Port* p = port(number);
    if (p == nullptr) return losses;
    if (p->monitoring) losses.monitorRecords = lossCount(backend_.monitor().takeLost(p->cursor) + p->recordsLost);
    losses.receivedBytes = lossCount(p->receivedLost);
    p->receivedLost = 0;
    p->recordsLost = 0;
    return losses;
}

bool HostPorts::deliveryPending() {
    backend_.passStarted();
    for (const auto& p : ports_)
        if (p->attached && (!p->received.empty() || p->statusWanted ||
                            (p->monitoring && backend_.monitor().pending(p->cursor)) ||
                            captureReportDue(backend_.capture(), p->view())))
            return true;
    return false;
}

// A station status for the log: the marker, the count of frames heard on
// every radio port, then a line of text, NUL-padded.
uint16_t HostPorts::statusRecord(const Port& p, uint8_t* buffer) {
    const uint64_t heard = backend_.framesHeard();
    std::memset(buffer, 0, molt::kRawRecordSize);
    buffer[0] = buffer[1] = molt::kRawRecordLead;
    buffer[2] = static_cast<uint8_t>(heard);
    buffer[3] = static_cast<uint8_t>(heard >> 8);
    char own[kCallsignTextSize], far[kCallsignTextSize] = "";
    backend_.stationCall().format(own);
    LinkView view;
    if (p.link >= 0) view = backend_.linkView(p.link);
    if (view.exists) view.address.remote.format(far);
    std::snprintf(reinterpret_cast<char*>(buffer + 4), molt::kRawRecordSize - 4,
                  "KVX switch %s, host port %u: %s %s, radio port %u; frames heard %llu, sent %llu", own, p.number,
                  stateWords(view.exists ? view.state : HostLinkState::None), far,
                  view.exists ? view.radioPort : 0u, static_cast<unsigned long long>(heard),
                  static_cast<unsigned long long>(backend_.framesSent()));
    return molt::kRawRecordSize;
}

// ---- the links' news ----

bool HostPorts::acceptCall(int slot, uint8_t, const ax25::LinkAddress& address) {
    if (!(address.local == backend_.stationCall())) return false;
    for (auto& p : ports_) {
        if (!p->attached || p->link >= 0) continue;
        p->link = slot;
        p->busy = false;
        p->shown = HostLinkState::None;
        p->changed = true;
        return true;
    }
    return false;
}

void HostPorts::linkReceived(int slot, const uint8_t* data, size_t length) {
    Port* p = holderOf(slot);
    if (p == nullptr) return;
    p->deliver(data, length);
    // At once, before the next frame of the same read: it must still fit.
    if (!p->busy && p->received.room() < kBusyBelow) {
        p->busy = true;
        backend_.setLinkBusy(slot, true);
    }
}

size_t HostPorts::linkRoom(int slot) const {
    const Port* p = holderOf(slot);
    if (p == nullptr) return 0;
    const size_t room = p->received.room();
    return room > kOwnTextReserve ? room - kOwnTextReserve : 0;
}

void HostPorts::linkEvent(int slot, LinkEvent event) {
    Port* p = holderOf(slot);
    if (p == nullptr) return;
    if (event == LinkEvent::Connected) p->node.reset();
    writeLinkEvent(*p, event, backend_.linkView(slot).address.remote);
    p->changed = true;
    if (event != LinkEvent::Connected) {
        p->link = -1;
        p->shown = HostLinkState::None;
        p->sending.clear();
        p->endWhenSent = false;
    } else {
        p->shown = backend_.linkView(slot).state;
    }
}

void HostPorts::linkWaitsForRadio(int slot) {
    Port* p = holderOf(slot);
    if (p == nullptr) return;
    char call[kCallsignTextSize];
    const int n = backend_.linkView(slot).address.remote.format(call);
    p->nodeText("*** The link to ");
    p->nodeText(std::string_view(call, static_cast<size_t>(n)));
    p->nodeText(" waits for the TNC: it ends if its retries run out first\r");
}

bool HostPorts::switchNews(std::string_view line) {
    bool told = false;
    for (auto& p : ports_) {
        if (!p->attached) continue;
        p->nodeText("*** ");
        p->nodeText(line);
        p->nodeText("\r");
        told = true;
    }
    return told;
}

// ---- upkeep ----

// What the program sent goes to the link as fast as the link takes it.
void HostPorts::feedLink(Port& p) {
    uint8_t chunk[ax25::kMaxInfo];
    while (!p.sending.empty() && p.link >= 0 && backend_.linkView(p.link).up()) {
        const size_t n = p.sending.peek(chunk, sizeof chunk);
        const size_t taken = backend_.sendOnLink(p.link, chunk, n);
        p.sending.discard(taken);
        if (taken < n) break;
    }
    if (p.sending.empty() && p.endWhenSent && p.link >= 0) {
        p.endWhenSent = false;
        backend_.disconnectLink(p.link);
    }
}

// The first request ends the link once what the program sent has gone; a
// second ends it at once.
void HostPorts::endLink(Port& p) {
    if (p.endWhenSent || p.sending.empty()) {
        const bool atOnce = p.endWhenSent;
        p.endWhenSent = false;
        p.sending.clear();
        backend_.disconnectLink(p.link);
        if (atOnce) backend_.disconnectLink(p.link);
        return;
    }
    p.endWhenSent = true;
}

// Busy while the program falls behind; every change of a link's state is
// a change GetState reports.
void HostPorts::settle() {
    for (auto& p : ports_) {
        greetWhenReady(*p);
        if (p->link < 0) continue;
        feedLink(*p);
        if (p->link < 0) continue;
        const bool busy = p->received.room() < kBusyBelow ? true : p->received.room() >= kReadyAbove ? false : p->busy;
        if (busy != p->busy) {
            p->busy = busy;
            backend_.setLinkBusy(p->link, busy);
        }
        const HostLinkState state = backend_.linkView(p->link).state;
        if (state != p->shown) {
            p->shown = state;
            p->changed = true;
        }
    }
}

void HostPorts::greetWhenReady(Port& p) {
    if (!p.greetDue || !backend_.radioPortsKnown()) return;
    p.greetDue = false;
    p.node.greet();
}

// The link is ended at once; its slot stays the backend's until the far
// station has answered the DISC or the retries are out.
void HostPorts::detach(Port& p) {
    if (p.link >= 0) {
        backend_.letGo(p.link);
        p.link = -1;
        p.shown = HostLinkState::None;
    }
    p.sending.clear();
    p.endWhenSent = false;
    p.attached = false;
    p.monitoring = false;
    p.statusWanted = false;
    p.greetDue = false;
    if (!resident_ && !anyAttached()) backend_.hostPortsInUse(false);
}

bool HostPorts::anyAttached() const {
    for (const auto& p : ports_)
        if (p->attached) return true;
    return false;
}

HostPorts::Port* HostPorts::port(uint8_t number) const {
    if (number < 1 || number > molt::kHostPortCount) return nullptr;
    Port* p = ports_[number - 1].get();
    return p->attached ? p : nullptr;
}

HostPorts::Port* HostPorts::holderOf(int slot) const {
    if (slot < 0) return nullptr;
    for (const auto& p : ports_)
        if (p->link == slot) return p.get();
    return nullptr;
}

// ---- for the backend and the tests ----

bool HostPorts::attached(uint8_t number) const { return port(number) != nullptr; }
bool HostPorts::monitoring(uint8_t number) const {
    const Port* p = port(number);
    return p != nullptr && p->monitoring;
}
int HostPorts::linkSlot(uint8_t number) const {
    const Port* p = port(number);
    return p != nullptr ? p->link : -1;
}
size_t HostPorts::room(uint8_t number) const {
    const Port* p = port(number);
    return p != nullptr ? p->received.room() : 0;
}
uint64_t HostPorts::droppedBytes(uint8_t number) const {
    if (number < 1 || number > molt::kHostPortCount) return 0;
    return ports_[number - 1]->droppedBytes;
}
bool HostPorts::monitorFull(uint8_t number) const {
    const Port* p = port(number);
    return p != nullptr && p->monitoring && backend_.monitor().full(p->cursor);
}

uint64_t HostPorts::droppedRecords(uint8_t number) const {
    if (number < 1 || number > molt::kHostPortCount) return 0;
    const Port& p = *ports_[number - 1];
    // A port that does not monitor loses nothing by not reading.
    return p.recordsDropped + (p.monitoring ? backend_.monitor().lost(p.cursor) : p.cursor.lost);
}

void HostPorts::countLosses(uint8_t number, uint64_t records, uint64_t bytes) {
    Port* p = port(number);
    if (p == nullptr) return;
    p->recordsDropped += records;
    p->recordsLost += records;
    p->droppedBytes += bytes;
    p->receivedLost += bytes;
}

}  // namespace kvx
