// The switch's status snapshot: the station core's part, the host ports',
// and each front's, for --status and the station page alike.
#include <algorithm>
#include <cstdio>

#include "switch/fronts/daemon/switch_daemon.h"
#include "switch/fronts/status/status_text.h"
#include "switch/host/host_ports.h"

namespace kvx {
namespace {

// The far station's call as the session information gives it, blanks cut.
void callsignText(const uint8_t (&field)[wire::kCallsignField], char (&out)[kCallsignTextSize]) {
    size_t n = 0;
    for (const uint8_t c : field)
        if (c > 0x20 && c < 0x7F && n + 1 < sizeof out) out[n++] = static_cast<char>(c);
    out[n] = '\0';
}

class StreamLines : public status::LineSink {
public:
    explicit StreamLines(wire::WireStream& stream) : stream_(stream) {}
    bool line(const char* text) override {
        if (!stream_.hasRoom()) return false;
        stream_.send(wire::text(wire::Kind::StatusLine, text));
        return true;
    }

private:
    wire::WireStream& stream_;
};

}  // namespace

void SwitchDaemon::watchStation(Station& station) {
    stationStatus_ = std::make_unique<status::StationStatus>(station, clock_.milliseconds());
}

void SwitchDaemon::fill(status::Snapshot& out) {
    const uint64_t now = clock_.milliseconds();
    out.clearLists();
    std::snprintf(out.backend, sizeof out.backend, "%s", options_.backendName.c_str());
    if (stationStatus_) stationStatus_->fill(out, now);
    auto* hostPorts = dynamic_cast<HostPorts*>(backend_.get());
    for (uint8_t p = 1; p <= kHostPortCount; ++p) {
        const PortTable::Port& s = table_.at(p);
        if (s.owner.client < 0 && !s.attached && s.received.empty()) continue;
        status::HostPortStatus& h = out.hostPorts[out.hostPortCount++];
        h = status::HostPortStatus{};
        h.port = p;
        if (s.owner.client >= 0) {
            std::snprintf(h.program, sizeof h.program, "%s", s.owner.programId);
            h.pid = static_cast<long>(s.owner.pid);
        }
        h.attached = s.attached;
        if (s.linkCx != 0) callsignText(s.callsign, h.link);
        h.keptBytes = s.received.bytes();
        h.sentNotTaken = s.received.sentBytes();
        h.queuedRecords = s.records.size();
        const int slot = hostPorts != nullptr ? hostPorts->linkSlot(p) : -1;
        if (status::LinkStatus* l = slot >= 0 ? out.linkOfSlot(slot) : nullptr)
            std::snprintf(l->holder, sizeof l->holder, "host port %u", p);
    }
    if (agw_) agw_->fillStatus(out, now);
    if (kiss_) kiss_->fillStatus(out, now);
}

void SwitchDaemon::statusLines(wire::WireStream& stream) {
    StreamLines lines(stream);
    status::writeStatusLines(*snapshot_, lines);
}

}  // namespace kvx
