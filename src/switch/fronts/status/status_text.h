// The status as the lines `kvxswitch --status` prints after its own about
// the socket and the host ports: each radio port's last minute, the links,
// the clients and the heard list.
#pragma once
#include <cstddef>

#include "switch/fronts/status/status_snapshot.h"

namespace kvx::status {

class LineSink {
public:
    virtual ~LineSink() = default;
    // False when no more lines can be taken.
    virtual bool line(const char* text) = 0;
};

void writeStatusLines(const Snapshot& s, LineSink& out);

}  // namespace kvx::status
