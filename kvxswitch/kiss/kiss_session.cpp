// A host port of the KISS backend: its node commands go to the backend's
// radio side on its behalf.
#include "kvxswitch/kiss/kiss_session.h"

#include "kvxswitch/kiss/kiss_switch.h"

namespace kvx {

bool KissSession::deliver(const uint8_t* data, size_t length) {
    const size_t taken = received.push(data, length);
    droppedBytes += length - taken;
    receivedLost += length - taken;
    return taken == length;
}

int KissSession::listPorts(PortListing* out, int max) { return owner_.listPorts(out, max); }

int KissSession::listHeard(uint8_t port, HeardStation* out, int max) { return owner_.listHeard(port, out, max); }

ConnectOutcome KissSession::connect(const ConnectRequest& request) { return owner_.connect(*this, request); }

bool KissSession::disconnect() { return owner_.disconnect(*this); }

bool KissSession::sendUnproto(uint8_t port, const Callsign& destination, std::string_view text) {
    return owner_.sendUnproto(port, destination, text);
}

}  // namespace kvx
