// The messages between the resident switch and the programs on its host
// ports, over a Unix-domain stream socket. Each message is a 4-byte header
// (total length, little-endian 16 bits; protocol version; kind) and a body
// whose size each kind fixes or bounds. One codec serves both sides, and a
// message that breaks any rule ends that peer only: nothing is guessed.
//
// The switch pushes what a host port receives (data, state changes with the
// session information, monitor records, loss counts), so that a terminal
// keeps them until its loop asks and never waits on the socket per pass.
// The switch keeps the data it sent until the program says, with Taken, how
// much of it has been drawn and logged; a program that comes back names the
// delivery session it had (the Welcome gives it), how much of it it
// received and how much it told taken (the last Taken may not have come).
//
// Version 1 had no Taken: a program and a switch of different versions
// refuse each other at the hello, in words, rather than lose text.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/monitor/monitor_record.h"
#include "common/host/resident_switch.h"

namespace kvx::wire {

constexpr uint8_t kVersion = 2;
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
    Taken = 8,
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
    uint32_t session = 0;        // Hello (0: none), Welcome: the port's delivery session
    uint32_t count = 0;          // Hello: data bytes received in that session; Taken: bytes taken
    uint32_t told = 0;           // Hello: data bytes of that session told taken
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
// `version` other than kVersion only for a refusal to a peer of that
// version (the Refused message is the same in every version).
size_t encode(const Message& m, uint8_t* out, size_t capacity, uint8_t version = kVersion);

enum class Decoded { Message, NeedMore, Malformed };

// Reads one message from the front of `data`. Message: `used` bytes make it.
// Malformed: `why` is a short reason for the log; the stream cannot go on
// (kOtherVersion when the peer speaks another version: versionOf() tells it).
Decoded decode(Reader reader, const uint8_t* data, size_t size, Message& out, size_t& used, const char*& why);
extern const char* const kOtherVersion;
// The version a message in `data` says it is in; 0 while its header is short.
uint8_t versionOf(const uint8_t* data, size_t size);

// Short forms for building the common messages.
Message hello(uint8_t port, const char* programId, uint32_t session = 0, uint32_t received = 0, uint32_t told = 0);
Message text(Kind kind, const char* line);

}  // namespace kvx::wire
