// The messages between the resident switch and the programs on its host
// ports, over a Unix-domain stream socket. Each message is a 4-byte header
// (total length, little-endian 16 bits; protocol version; kind) and a body
// whose size each kind fixes or bounds. One codec serves both sides, and a
// message that breaks any rule ends that peer only: nothing is guessed.
//
// The switch pushes what a host port receives (data, state changes with the
// session information, monitor records, loss counts), so that a terminal
// keeps them until its loop asks and never waits on the socket per pass.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/monitor/monitor_record.h"
#include "common/host/resident_switch.h"

namespace kvx::wire {

constexpr uint8_t kVersion = 1;
constexpr size_t kHeaderSize = 4;
constexpr size_t kMaxMessage = 512;
constexpr size_t kMaxData = molt::kSwitchBufferSize;   // one delivery or one SendData piece
constexpr size_t kMaxProgramId = 32;
constexpr size_t kMaxText = 240;                        // refusals and status lines
constexpr size_t kCallsignField = 10;

enum class Kind : uint8_t {
    // From a program to the switch.
    Hello = 1,
    SetPortFlags = 2,
    SendData = 3,
    SessionRequest = 4,
    AckState = 5,
    F4Request = 6,
    StatusRequest = 7,
    // From the switch to a program.
    Welcome = 64,
    Refused = 65,
    PortFlagsDone = 66,
    Data = 67,
    State = 68,
    Monitor = 69,
    Losses = 70,
    StatusLine = 71,
    StatusEnd = 72,
};

// Which side reads: each side accepts only the other side's kinds.
enum class Reader { Switch, Program };

// One decoded message; the fields a kind does not use are left as they are.
struct Message {
    Kind kind = Kind::AckState;
    uint8_t port = 0;            // Hello (0: no host port, as for --status), Welcome
    uint8_t interrupt = 0;       // Welcome
    uint8_t signature[molt::kSignatureLength] = {};  // Welcome
    uint8_t result = 0;          // PortFlagsDone
    uint16_t dx = 0, cx = 0;     // SetPortFlags; SessionRequest (dx: the code); F4Request (dx)
    bool changed = false;        // State: a change not yet acknowledged
    uint16_t linkCx = 0;         // State: zero, no connection
    molt::SessionInfo info;      // State
    uint8_t callsign[kCallsignField] = {};  // State
    uint16_t fetched = 0;        // Monitor: what FetchMonitorFrame returned
    molt::SwitchLosses losses;   // Losses
    uint16_t length = 0;         // of `bytes`: Data, SendData, Monitor, texts
    uint8_t bytes[kMaxData] = {};
};

// The bytes of one message, or 0 when the fields break the kind's rules
// (a text too long or not printable, no data, a port out of range).
size_t encode(const Message& m, uint8_t* out, size_t capacity);

enum class Decoded { Message, NeedMore, Malformed };

// Reads one message from the front of `data`. Message: `used` bytes make it.
// Malformed: `why` is a short reason for the log; the stream cannot go on.
Decoded decode(Reader reader, const uint8_t* data, size_t size, Message& out, size_t& used, const char*& why);

// Short forms for building the common messages.
Message hello(uint8_t port, const char* programId);
Message text(Kind kind, const char* line);

}  // namespace kvx::wire
