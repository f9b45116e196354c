// How a link came up or ended, as the link reports it to its owner; the
// owner turns it into the line the host port sees.
#pragma once

namespace kvx {

enum class LinkEvent {
    Connected,     // "*** CONNECTED to W1BBS"
    Busy,          // "*** BUSY from W1BBS": the far station refused (DM)
    Failure,       // "*** Failure with W9XYZ": no answer, retried out
    Disconnected,  // "*** DISCONNECTED from W1BBS"
};

}  // namespace kvx
