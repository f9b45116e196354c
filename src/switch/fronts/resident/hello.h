// Reaching the resident switch: connecting to its socket and the hello that
// claims a host port and brings back the switch's signature. Used by the
// terminal's side and by `kvxswitch --status`; they wait for the answer, for
// a bounded time on the monotonic clock, only at their start.
#pragma once
#include <sys/un.h>

#include <cstdint>
#include <string>

#include "switch/fronts/resident/wire_stream.h"
#include "common/platform/monotonic_clock.h"

namespace kvx {

// False when the path does not fit a socket address (errno ENAMETOOLONG).
bool fillAddress(const std::string& path, sockaddr_un& address);

// Connects to the socket at `path`, non-blocking once connected; -1 with
// errno kept when nothing answers there. Allocates nothing, so that a
// terminal may try again from its loop.
int connectTo(const std::string& path);

enum class HelloResult { Welcome, Refused, Failed };

// Sends the hello on an open stream and waits up to `timeoutMs` for the
// answer, which is left in `reply` (a Welcome, or a Refused with its text).
// Failed: `why` says why (no answer, the peer gone, garbage).
// A program coming back names the delivery session it had, the data bytes
// of it received and those told taken (see wire.h); all 0 for a new start.
HelloResult sayHello(wire::WireStream& stream, uint8_t port, const char* programId, molt::MonotonicClock& clock,
                     int timeoutMs, wire::Message& reply, const char*& why, uint32_t session = 0,
                     uint32_t received = 0, uint32_t told = 0);

// Waits for the next message for up to `timeoutMs`; false with `why` set.
bool awaitMessage(wire::WireStream& stream, molt::MonotonicClock& clock, int timeoutMs, wire::Message& out,
                  const char*& why);

}  // namespace kvx
