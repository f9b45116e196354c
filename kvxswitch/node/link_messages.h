// The lines a substitute switch sends its host port when a link comes up,
// is refused, retries out or ends, so that every backend speaks alike.
#pragma once
#include "kvxswitch/ax25/callsign.h"
#include "kvxswitch/node/node_radio.h"

namespace kvx {

enum class LinkEvent {
    Connected,     // "*** CONNECTED to W1BBS"
    Busy,          // "*** BUSY from W1BBS": the far station refused (DM)
    Failure,       // "*** Failure with W9XYZ": no answer, retried out
    Disconnected,  // "*** DISCONNECTED from W1BBS"
};

// Writes the line for the event, ended by CR.
void writeLinkEvent(NodeOutput& out, LinkEvent event, const Callsign& station);

}  // namespace kvx
