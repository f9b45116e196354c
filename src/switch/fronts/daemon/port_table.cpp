// The host ports' queues and the rule of a link that outlives its program.
#include "switch/fronts/daemon/port_table.h"

#include <cstdio>
#include <cstring>

namespace kvx {

bool PortTable::claim(uint8_t p, const Owner& owner, char* why, size_t whyCapacity, uint32_t session,
                      uint32_t received, uint32_t told) {
    if (!valid(p)) {
        std::snprintf(why, whyCapacity, "host port %u is not one of 1 to %d", p, kHostPortCount);
        return false;
    }
    Port& s = port(p);
    if (s.owner.client >= 0) {
        std::snprintf(why, whyCapacity, "host port %u is in use by %s (pid %ld); choose another port", p,
                      s.owner.programId[0] != '\0' ? s.owner.programId : "a program", static_cast<long>(s.owner.pid));
        return false;
    }
    s.owner = owner;
    s.received.rewind();
    const uint32_t held = received - s.taken, lost = told - s.taken;
    if (session != 0 && session == s.session && lost <= held && held <= s.received.bytes()) {
        s.received.markSent(held);
        s.received.acknowledge(lost);
        s.taken = told;
    } else {
        if (++lastSession_ == 0) ++lastSession_;
        s.session = lastSession_;
        s.taken = 0;
    }
    // A program coming back to a port whose link stayed up is told of the
    // link at once, as a change, so that its header shows the far station.
    if (s.linkCx != 0) s.changed = true;
    s.stateDue = s.changed;
    return true;
}

uint8_t PortTable::release(uint8_t p, int client) {
    if (!valid(p) || port(p).owner.client != client || client < 0) return 0;
    Port& s = port(p);
    s.owner = Owner{};
    s.lastHeardMs = clock_.milliseconds();
    s.idleEnded = false;
    s.records.clear();
    s.records.takeLost();
    s.received.rewind();
    if (!s.attached) return 0;
    if (s.linkCx != 0) {
        // The link stays; nobody reads monitor records meanwhile.
        if ((s.cx & kMonitorWanted) != 0) {
            s.cx = static_cast<uint16_t>(s.cx & ~kMonitorWanted);
            backend_.setPortFlags(p, s.dx, s.cx);
        }
        return 0;
    }
    return detachAtBackend(p);
}

uint8_t PortTable::detachAtBackend(uint8_t p) {
    Port& s = port(p);
    const uint8_t result = backend_.setPortFlags(p, 0, 0);
    s.attached = false;
    s.dx = s.cx = 0;
    // What is kept stays for the next program: it came before the detach,
    // and the last program did not say it took it.
    return result;
}

uint8_t PortTable::setPortFlags(uint8_t p, uint16_t dx, uint16_t cx) {
    if (!valid(p)) return 0;
    Port& s = port(p);
    if (dx == 0) {
        // The program's last request: its port is left as release() leaves it.
        return release(p, s.owner.client);
    }
    s.attached = true;
    s.dx = dx;
    s.cx = cx;
    return backend_.setPortFlags(p, dx, cx);
}

void PortTable::sendData(uint8_t p, const uint8_t* data, uint16_t count) {
    if (valid(p) && port(p).attached) backend_.sendData(p, data, count);
}

void PortTable::sessionRequest(uint8_t p, uint16_t code) {
    if (valid(p) && port(p).attached) backend_.sessionRequest(p, code);
}

void PortTable::ackState(uint8_t p) {
    if (!valid(p)) return;
    port(p).changed = false;
}

bool PortTable::taken(uint8_t p, uint32_t count) {
    if (!valid(p) || !port(p).received.acknowledge(count)) return false;
    port(p).taken += count;
    return true;
}

void PortTable::f4Request(uint8_t p, uint16_t dx) {
    if (valid(p) && port(p).attached) backend_.f4Request(p, dx);
}

bool PortTable::pump() {
    bool more = false;
    for (uint8_t p = 1; p <= kHostPortCount; ++p)
        if (port(p).attached) pumpPort(p, more);
    return more;
}

void PortTable::pumpPort(uint8_t p, bool& more) {
    Port& s = port(p);
    // Received data while the kept bound has room for a whole delivery;
    // beyond it the backend keeps the rest and holds the far station.
    for (int i = 0;; ++i) {
        if (s.received.room() < molt::kSwitchBufferSize + DeliveryQueue<kKeptBytes>::kPrefix) break;
        if (i == kDeliveriesPerPass) {
            more = true;
            break;
        }
        const uint16_t n = backend_.receiveData(p, scratch_, molt::kSwitchBufferSize);
        if (n == 0) break;
        s.lastHeardMs = clock_.milliseconds();
        s.received.push(scratch_, n < molt::kSwitchBufferSize ? n : molt::kSwitchBufferSize);
    }

    const molt::SwitchState state = backend_.getState(p);
    if (state.dx != 0) {
        backend_.ackState(p);
        std::memset(s.callsign, ' ', sizeof s.callsign);
        s.info = backend_.getSessionInfo(p, s.callsign);
        s.linkCx = state.cx;
        s.changed = true;
        s.stateDue = s.owner.client >= 0;
    }

    if (s.owner.client >= 0 && (s.cx & kMonitorWanted) != 0) {
        for (int i = 0;; ++i) {
            if (i == kRecordsPerPass) {
                more = true;
                break;
            }
            const uint16_t fetched = backend_.fetchMonitorFrame(p, scratch_);
            if (fetched == 0) break;
            s.records.push(fetched, scratch_);
        }
    }

    const molt::SwitchLosses lost = backend_.takeLosses(p);
    s.losses.monitorRecords += lost.monitorRecords + s.records.takeLost();
    s.losses.receivedBytes += lost.receivedBytes;

    // A link that ended with nobody on its port frees the port at the backend.
    if (s.owner.client < 0 && s.linkCx == 0) detachAtBackend(p);
    else if (s.owner.client < 0) endIdleLink(p);
}

void PortTable::endIdleLink(uint8_t p) {
    Port& s = port(p);
    if (detachedIdleMs_ == 0 || s.idleEnded || clock_.milliseconds() - s.lastHeardMs < detachedIdleMs_) return;
    s.idleEnded = true;
    backend_.sessionRequest(p, molt::kSessionDisconnect);
}

bool PortTable::next(uint8_t p, wire::Message& out) {
    if (!valid(p)) return false;
    Port& s = port(p);
    if (s.owner.client < 0) return false;
    if (const size_t n = s.received.send(out.bytes, wire::kMaxData)) {
        out.kind = wire::Kind::Data;
        out.length = static_cast<uint16_t>(n);
        return true;
    }
    if (s.stateDue) {
        s.stateDue = false;
        out.kind = wire::Kind::State;
        out.changed = s.changed;
        out.linkCx = s.linkCx;
        out.info = s.info;
        std::memcpy(out.callsign, s.callsign, sizeof s.callsign);
        return true;
    }
    if (s.losses.monitorRecords != 0 || s.losses.receivedBytes != 0) {
        out.kind = wire::Kind::Losses;
        out.losses = s.losses;
        s.losses = {};
        return true;
    }
    if (const auto* e = s.records.front()) {
        out.kind = wire::Kind::Monitor;
        out.fetched = e->fetched;
        std::memcpy(out.bytes, e->record, molt::kMonitorFetchSize);
        out.length = molt::kMonitorFetchSize;
        s.records.pop();
        return true;
    }
    return false;
}

bool PortTable::recordIsNext(const Port& s) const {
    // next()'s order: data, state, losses, then records.
    return s.owner.client >= 0 && !s.received.anyUnsent() && !s.stateDue && s.losses.monitorRecords == 0 &&
           s.losses.receivedBytes == 0 && s.records.front() != nullptr;
}

const uint8_t* PortTable::nextEncoded(uint8_t p, size_t& size, bool& record) {
    if (!valid(p)) return nullptr;
    Port& s = port(p);
    record = recordIsNext(s);
    if (!record) {
        if (!next(p, message_)) return nullptr;
        size = wire::encode(message_, other_, sizeof other_);
        return size != 0 ? other_ : nullptr;
    }
    const auto* e = s.records.front();
    if (encodedSize_ == 0 || e->fetched != encodedFetched_ ||
        std::memcmp(e->record, encodedRecord_, sizeof encodedRecord_) != 0) {
        next(p, message_);
        encodedSize_ = wire::encode(message_, encoded_, sizeof encoded_);
        encodedFetched_ = message_.fetched;
        std::memcpy(encodedRecord_, message_.bytes, sizeof encodedRecord_);
    } else {
        s.records.pop();
    }
    size = encodedSize_;
    return encodedSize_ != 0 ? encoded_ : nullptr;
}

void PortTable::endLinks() {
    for (uint8_t p = 1; p <= kHostPortCount; ++p)
        if (port(p).attached && port(p).linkCx != 0) backend_.sessionRequest(p, molt::kSessionDisconnect);
}

bool PortTable::anyLink() const {
    for (const Port& s : ports_)
        if (s.attached && s.linkCx != 0) return true;
    return false;
}

}  // namespace kvx
