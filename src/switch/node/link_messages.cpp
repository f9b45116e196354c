// The link event lines.
#include "switch/node/link_messages.h"

#include <string_view>

namespace kvx {

namespace {

void writeLine(NodeOutput& out, std::string_view lead, const Callsign& station, std::string_view end) {
    char call[kCallsignTextSize];
    const int length = station.format(call);
    out.nodeText(lead);
    out.nodeText(std::string_view(call, static_cast<size_t>(length)));
    out.nodeText(end);
}

}  // namespace

void writeLinkEvent(NodeOutput& out, LinkEvent event, const Callsign& station) {
    std::string_view lead = "*** CONNECTED to ";
    switch (event) {
        case LinkEvent::Connected: lead = "*** CONNECTED to "; break;
        case LinkEvent::Busy: lead = "*** BUSY from "; break;
        case LinkEvent::Failure: lead = "*** Failure with "; break;
        case LinkEvent::Disconnected: lead = "*** DISCONNECTED from "; break;
    }
    writeLine(out, lead, station, "\r");
}

void writeStationInUse(NodeOutput& out, const Callsign& station) {
    writeLine(out, "*** Already connected to ", station, " on another host port: end that link first\r");
}

}  // namespace kvx
