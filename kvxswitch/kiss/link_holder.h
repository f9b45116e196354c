// Links of the KISS backend held by something other than a host port: the
// AGW server's clients. The backend runs them in the same link table and
// over the same radio ports as the host ports' links; the holder is told
// what comes of them, each by its slot in that table.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kvxswitch/ax25/callsign.h"
#include "kvxswitch/ax25/link_event.h"

namespace kvx {

class LinkHolder {
public:
    virtual ~LinkHolder() = default;
    // Whether a far station calling `called` is the holder's to answer
    // (a callsign one of its clients has registered).
    virtual bool takesCallsTo(const Callsign& called) = 0;
    // Information received in order on a held link.
    virtual void heldLinkReceived(int slot, const uint8_t* data, size_t length) = 0;
    // A held link came up or ended; `incoming` when the far station called.
    // After an end the slot is no longer the holder's.
    virtual void heldLinkEvent(int slot, LinkEvent event, bool incoming) = 0;
};

}  // namespace kvx
