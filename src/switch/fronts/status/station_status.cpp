// Filling the snapshot from the station core.
#include "switch/fronts/status/station_status.h"

#include <cstdio>
#include <cstring>

namespace kvx::status {
namespace {

const char* stateWord(ax25::LinkState s) {
    switch (s) {
        case ax25::LinkState::Disconnected: return "disconnected";
        case ax25::LinkState::AwaitingConnection: return "connecting";
        case ax25::LinkState::Connected: return "connected";
        case ax25::LinkState::AwaitingRelease: return "disconnecting";
        case ax25::LinkState::TimerRecovery: return "timer recovery";
        case ax25::LinkState::FrameReject: return "frame reject";
    }
    return "unknown";
}

// Appends `call` (and a '*' when `repeated`) to a list after a comma.
template <size_t N>
void appendCall(char (&list)[N], const Callsign& call, bool repeated) {
    char text[kCallsignTextSize];
    callText(call, text);
    const size_t at = std::strlen(list);
    std::snprintf(list + at, N - at, "%s%s%s", at != 0 ? "," : "", text, repeated ? "*" : "");
}

}  // namespace

void callText(const Callsign& call, char (&out)[kCallsignTextSize]) {
    out[0] = '\0';
    if (!call.empty()) call.format(out);
}

void StationStatus::update(uint64_t nowMs) {
    molt::RadioPortCount counts[kMaxRadioPorts];
    const int n = station_.radioPortCounts(counts, kMaxRadioPorts);
    uint64_t heard[kMaxRadioPorts], sent[kMaxRadioPorts];
    for (int i = 0; i < n; ++i) {
        heard[i] = counts[i].heard;
        sent[i] = counts[i].sent;
    }
    history_.update(nowMs, heard, sent, n);
}

void StationStatus::fill(Snapshot& out, uint64_t nowMs) {
    update(nowMs);
    callText(station_.stationCall(), out.station);
    out.uptimeSeconds = (nowMs - std::min(nowMs, startMs_)) / 1000;

    molt::RadioPortCount counts[kMaxRadioPorts];
    const int n = station_.radioPortCounts(counts, kMaxRadioPorts);
    out.portCount = 0;
    for (int i = 0; i < n; ++i) {
        RadioPortStatus& p = out.ports[out.portCount++];
        p = RadioPortStatus{};
        p.number = counts[i].port;
        p.heard = counts[i].heard;
        p.sent = counts[i].sent;
        if (const RadioPort* radio = station_.radio(counts[i].port)) {
            std::snprintf(p.kind, sizeof p.kind, "%s", radio->kind());
            std::snprintf(p.address, sizeof p.address, "%s", radio->name().c_str());
            p.open = radio->isOpen();
        }
        history_.copyTo(i, p);
    }

    out.linkCount = 0;
    for (int slot = 0; slot < Station::kMaxLinks && out.linkCount < kMaxLinks; ++slot) {
        const ax25::Link* link = station_.link(slot);
        if (link == nullptr) continue;
        LinkStatus& l = out.links[out.linkCount++];
        l = LinkStatus{};
        const LinkView view = station_.linkView(slot);
        const Station::LinkTraffic traffic = station_.linkTraffic(slot);
        l.slot = slot;
        l.radioPort = view.radioPort;
        if (traffic.holder == nullptr) std::snprintf(l.holder, sizeof l.holder, "none (ending)");
        callText(view.address.local, l.local);
        callText(view.address.remote, l.remote);
        for (int i = 0; i < view.address.path.count; ++i) appendCall(l.via, view.address.path.calls[i], false);
        const ax25::LinkStatus agreed = link->status();
        l.version = agreed.version == 22 ? "2.2" : "2.0";
        l.window = agreed.window;
        l.n1 = agreed.n1;
        l.selectiveReject = agreed.selectiveReject;
        l.negotiated = agreed.negotiated;
        l.state = stateWord(link->state());
        l.outstanding = agreed.outstanding;
        l.retries = agreed.retryCount;
        l.roundTripMs = agreed.srtMs;
        l.bytesSent = traffic.bytesSent;
        l.bytesReceived = traffic.bytesReceived;
    }

    HeardStation heard[kMaxHeard];
    const int h = station_.listHeard(0, heard, kMaxHeard);
    out.heardCount = 0;
    for (int i = 0; i < h; ++i) {
        HeardStatus& s = out.heard[out.heardCount++];
        s = HeardStatus{};
        callText(heard[i].callsign, s.callsign);
        s.port = heard[i].port;
        s.secondsAgo = heard[i].secondsAgo;
        s.frames = heard[i].frames;
        for (int k = 0; k < heard[i].viaCount; ++k) appendCall(s.via, heard[i].via[k], heard[i].repeated[k]);
    }
}

LinkStatus* Snapshot::linkOfSlot(int slot) {
    for (int i = 0; i < linkCount; ++i)
        if (links[i].slot == slot) return &links[i];
    return nullptr;
}

}  // namespace kvx::status
