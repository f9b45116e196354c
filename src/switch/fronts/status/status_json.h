// The status as a JSON document for the page and for scripts, and as
// Prometheus text for a scraper.
#pragma once
#include "switch/fronts/status/status_snapshot.h"
#include "switch/fronts/status/text_buffer.h"

namespace kvx::status {

// One object: station, backend, uptime_s, monitor_lost, and the arrays
// ports, links, host_ports, clients, heard (the README lists the fields).
void writeJson(const Snapshot& s, TextBuffer& out);
void writePrometheus(const Snapshot& s, TextBuffer& out);

}  // namespace kvx::status
