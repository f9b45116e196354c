// Writing the status as JSON and as Prometheus text.
#include "switch/fronts/status/status_json.h"

namespace kvx::status {
namespace {

using ull = unsigned long long;

void minutes(TextBuffer& out, const char* name, const uint32_t (&values)[kMinutes]) {
    out.add(",\"%s\":[", name);
    for (int i = 0; i < kMinutes; ++i) out.add(i == 0 ? "%u" : ",%u", values[i]);
    out.raw("]");
}

}  // namespace

void writeJson(const Snapshot& s, TextBuffer& out) {
    out.raw("{\"station\":");
    out.jsonString(s.station);
    out.raw(",\"backend\":");
    out.jsonString(s.backend);
    out.add(",\"uptime_s\":%llu,\"monitor_lost\":%llu", static_cast<ull>(s.uptimeSeconds),
            static_cast<ull>(s.monitorLost));

    out.raw(",\"ports\":[");
    for (int i = 0; i < s.portCount; ++i) {
        const RadioPortStatus& p = s.ports[i];
        out.add("%s{\"port\":%u,\"kind\":", i == 0 ? "" : ",", p.number);
        out.jsonString(p.kind);
        out.raw(",\"address\":");
        out.jsonString(p.address);
        out.add(",\"open\":%s,\"heard\":%llu,\"sent\":%llu", p.open ? "true" : "false", static_cast<ull>(p.heard),
                static_cast<ull>(p.sent));
        minutes(out, "heard_per_minute", p.heardPerMinute);
        minutes(out, "sent_per_minute", p.sentPerMinute);
        out.raw("}");
    }

    out.raw("],\"links\":[");
    for (int i = 0; i < s.linkCount; ++i) {
        const LinkStatus& l = s.links[i];
        out.add("%s{\"port\":%u,\"holder\":", i == 0 ? "" : ",", l.radioPort);
        out.jsonString(l.holder);
        out.raw(",\"local\":");
        out.jsonString(l.local);
        out.raw(",\"remote\":");
        out.jsonString(l.remote);
        out.raw(",\"via\":");
        out.jsonString(l.via);
        out.raw(",\"version\":");
        out.jsonString(l.version);
        out.raw(",\"state\":");
        out.jsonString(l.state);
        out.add(",\"window\":%d,\"outstanding\":%d,\"retries\":%d,\"rtt_ms\":%u", l.window, l.outstanding,
                l.retries, l.roundTripMs);
        out.add(",\"n1\":%zu,\"srej\":%s,\"negotiated\":%s", l.n1, l.selectiveReject ? "true" : "false",
                l.negotiated ? "true" : "false");
        out.add(",\"bytes_sent\":%llu,\"bytes_received\":%llu}", static_cast<ull>(l.bytesSent),
                static_cast<ull>(l.bytesReceived));
    }

    out.raw("],\"host_ports\":[");
    for (int i = 0; i < s.hostPortCount; ++i) {
        const HostPortStatus& h = s.hostPorts[i];
        out.add("%s{\"port\":%u,\"program\":", i == 0 ? "" : ",", h.port);
        out.jsonString(h.program);
        out.add(",\"pid\":%ld,\"attached\":%s,\"link\":", h.pid, h.attached ? "true" : "false");
        out.jsonString(h.link);
        out.add(",\"kept_bytes\":%zu,\"sent_not_taken\":%zu,\"queued_records\":%zu}", h.keptBytes, h.sentNotTaken,
                h.queuedRecords);
    }

    out.raw("],\"clients\":[");
    for (int i = 0; i < s.clientCount; ++i) {
        const ClientStatus& c = s.clients[i];
        out.raw(i == 0 ? "{\"server\":" : ",{\"server\":");
        out.jsonString(c.server);
        out.raw(",\"peer\":");
        out.jsonString(c.peer);
        out.add(",\"connected_s\":%llu}", static_cast<ull>(c.connectedSeconds));
    }

    out.raw("],\"heard\":[");
    for (int i = 0; i < s.heardCount; ++i) {
        const HeardStatus& h = s.heard[i];
        out.raw(i == 0 ? "{\"callsign\":" : ",{\"callsign\":");
        out.jsonString(h.callsign);
        out.add(",\"port\":%u,\"seconds_ago\":%u,\"frames\":%u,\"via\":", h.port, h.secondsAgo, h.frames);
        out.jsonString(h.via);
        out.raw("}");
    }
    out.raw("]}\n");
}

void writePrometheus(const Snapshot& s, TextBuffer& out) {
    out.raw("# TYPE kvxswitch_frames_heard_total counter\n");
    for (int i = 0; i < s.portCount; ++i)
        out.add("kvxswitch_frames_heard_total{port=\"%u\"} %llu\n", s.ports[i].number,
                static_cast<ull>(s.ports[i].heard));
    out.raw("# TYPE kvxswitch_frames_sent_total counter\n");
    for (int i = 0; i < s.portCount; ++i)
        out.add("kvxswitch_frames_sent_total{port=\"%u\"} %llu\n", s.ports[i].number,
                static_cast<ull>(s.ports[i].sent));
    out.raw("# TYPE kvxswitch_port_open gauge\n");
    for (int i = 0; i < s.portCount; ++i)
        out.add("kvxswitch_port_open{port=\"%u\"} %d\n", s.ports[i].number, s.ports[i].open ? 1 : 0);
    out.add("# TYPE kvxswitch_links gauge\nkvxswitch_links %d\n", s.linkCount);
    out.add("# TYPE kvxswitch_clients gauge\nkvxswitch_clients %d\n", s.clientCount);
    out.add("# TYPE kvxswitch_heard_stations gauge\nkvxswitch_heard_stations %d\n", s.heardCount);
    out.add("# TYPE kvxswitch_uptime_seconds gauge\nkvxswitch_uptime_seconds %llu\n",
            static_cast<ull>(s.uptimeSeconds));
}

}  // namespace kvx::status
