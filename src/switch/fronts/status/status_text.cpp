// Writing the status as lines.
#include "switch/fronts/status/status_text.h"

#include <cstdio>

namespace kvx::status {

void writeStatusLines(const Snapshot& s, LineSink& out) {
    char line[512];  // longer than a status line carries: the stream cuts it
    for (int i = 0; i < s.portCount; ++i) {
        const RadioPortStatus& p = s.ports[i];
        std::snprintf(line, sizeof line, "radio port %u  %s (%s), %s, this minute heard %u sent %u", p.number,
                      p.address, p.kind, p.open ? "open" : "lost", p.heardPerMinute[kMinutes - 1],
                      p.sentPerMinute[kMinutes - 1]);
        if (!out.line(line)) return;
    }
    for (int i = 0; i < s.linkCount; ++i) {
        const LinkStatus& l = s.links[i];
        std::snprintf(line, sizeof line,
                      "link %s>%s%s%s port %u  %s  v%s %s  k %d  n1 %zu  %s%s  outstanding %d  retries %d  "
                      "rtt %u ms  bytes %llu/%llu",
                      l.local, l.remote, l.via[0] != '\0' ? " via " : "", l.via, l.radioPort, l.holder, l.version,
                      l.state, l.window, l.n1, l.selectiveReject ? "srej" : "rej", l.negotiated ? " (xid)" : "",
                      l.outstanding, l.retries, l.roundTripMs, static_cast<unsigned long long>(l.bytesSent),
                      static_cast<unsigned long long>(l.bytesReceived));
        if (!out.line(line)) return;
    }
    for (int i = 0; i < s.clientCount; ++i) {
        std::snprintf(line, sizeof line, "%s client %s  connected %llu s", s.clients[i].server, s.clients[i].peer,
                      static_cast<unsigned long long>(s.clients[i].connectedSeconds));
        if (!out.line(line)) return;
    }
    for (int i = 0; i < s.heardCount; ++i) {
        const HeardStatus& h = s.heard[i];
        std::snprintf(line, sizeof line, "heard %-9s port %u  %u s ago  %u frames%s%s", h.callsign, h.port,
                      h.secondsAgo, h.frames, h.via[0] != '\0' ? "  via " : "", h.via);
        if (!out.line(line)) return;
    }
}

}  // namespace kvx::status
