// The lines a substitute switch sends its host port when a link comes up,
// is refused, retries out or ends, so that every backend speaks alike.
#pragma once
#include "switch/link/callsign.h"
#include "switch/link/link_event.h"
#include "switch/node/node_radio.h"

namespace kvx {

// Writes the line for the event, ended by CR.
void writeLinkEvent(NodeOutput& out, LinkEvent event, const Callsign& station);
// The refusal of a connect to a station another host port has a link to
// from the same callsign: on the air it would be the same link.
void writeStationInUse(NodeOutput& out, const Callsign& station);

}  // namespace kvx
