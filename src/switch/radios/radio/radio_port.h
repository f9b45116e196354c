// One radio port of the station, whatever carries it: a TNC over KISS (TCP
// or a serial line) or a channel of the simulator. The station core knows a
// radio only through this: it hands it whole AX.25 frames (addresses first,
// no flags, no FCS) and hears whole frames back through RadioEvents; how a
// frame reaches the air, and how a radio that goes away is opened again, is
// the radio's own business. Nothing here blocks: service() does what is due
// and returns, and nextDueMs() says when it next has timed work.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kvx {

class RadioPort;

// tx_queue_ms: the air time a port may hold of frames handed to it and not
// yet sent. The most is ten minutes: a whole v2.2 window of 127 frames of
// 512 bytes takes some 450 s of air at 1200 bit/s, and a bound below a
// window splits it into transmissions that each pay their own TXDELAY.
constexpr uint32_t kDefaultTxQueueMs = 2000;
constexpr int64_t kMinTxQueueMs = 100;
constexpr int64_t kMaxTxQueueMs = 600000;

// What a radio tells the station.
class RadioEvents {
public:
    virtual ~RadioEvents() = default;
    // A frame heard on the port.
    virtual void radioFrame(RadioPort& port, const uint8_t* frame, size_t length) = 0;
    // `again`: after an outage that radioLost reported.
    virtual void radioOpened(RadioPort& port, bool again) = 0;
    // Once for each outage, with the reason.
    virtual void radioLost(RadioPort& port, const std::string& why) = 0;
};

// What a radio has had to drop or could not read, since the start.
struct RadioCounts {
    uint64_t oversize = 0;   // frames longer than the longest radio frame
    uint64_t badFraming = 0; // framing errors (a bad KISS escape)
    uint64_t notSent = 0;    // frames a closed or full port could not take
};

// The channel-access parameters a TNC was given, for programs that ask
// (-1: not set).
struct RadioParameters {
    int txDelay = -1;  // 10 ms units
    int persist = -1;
    int slotTime = -1;  // 10 ms units
};

class RadioPort {
public:
    static constexpr uint64_t kNever = UINT64_MAX;

    explicit RadioPort(uint8_t number) : number_(number) {}
    virtual ~RadioPort() = default;
    RadioPort(const RadioPort&) = delete;
    RadioPort& operator=(const RadioPort&) = delete;

    // The radio port's number, 1-based, as the monitor shows it.
    uint8_t number() const { return number_; }
    // Where it is, for messages: "127.0.0.1:8001", "/dev/ttyUSB0 9600 bd".
    virtual const std::string& name() const = 0;
    // What the switch's news calls it: "KISS port", "AXUDP port".
    virtual const char* kind() const { return "radio port"; }
    // What the node's PORTS command shows for it.
    virtual std::string description() const = 0;

    // For the presence check: opens now, waiting up to `timeoutMs`. False
    // with the reason.
    virtual bool openNow(int timeoutMs, std::string& error) = 0;
    // While wanted, service() keeps it open; not wanted, it is closed.
    virtual void want(bool wanted, uint64_t nowMs) = 0;
    // The non-blocking upkeep at `nowMs` (milliseconds of the monotonic
    // clock): opens when due, hands on what was heard (unless `read` is
    // false), sends what waits.
    virtual void service(uint64_t nowMs, RadioEvents& events, bool read) = 0;
    // Queues one frame to send; false (nothing queued) when the port is
    // not open or has no room.
    virtual bool send(const uint8_t* frame, size_t length) = 0;
    // Hands over what is queued for up to `timeoutMs`, then closes.
    virtual void closeAfterSending(int timeoutMs) = 0;

    virtual bool isOpen() const = 0;
    // The descriptor to wait on, -1 for none.
    virtual int fd() const = 0;
    // When service() next has timed work; kNever for none.
    virtual uint64_t nextDueMs(uint64_t nowMs) const = 0;
    virtual RadioCounts counts() const = 0;
    virtual RadioParameters parameters() const { return {}; }
    // Bits a second of the port's air, never 0: what sending a frame there
    // costs in time, for the transmit queue's bound and the link's timers.
    // A port with no air of its own (AX.25 over UDP, a simulated channel
    // without air time) gives kNoAirBitRate.
    virtual uint32_t bitRate() const = 0;
    static constexpr uint32_t kNoAirBitRate = 10000000;

    // Whether the port takes another frame now without holding more than
    // its bound of air time not yet sent (tx_queue_ms): the station hands it
    // the next frame only then, and keeps the rest in its own queue, served
    // fairly between senders. A port with no air to bound takes frames
    // while it is open.
    virtual bool readyToSend(uint64_t nowMs) const {
        (void)nowMs;
        return isOpen();
    }
    // When readyToSend() is next worth asking, at or after `nowMs`; kNever
    // while the port is closed.
    virtual uint64_t readyAtMs(uint64_t nowMs) const { return isOpen() ? nowMs : kNever; }
    // That bound, in milliseconds of air: how long a frame handed to the
    // port may wait behind those handed before it (0: no bound).
    virtual uint32_t transmitBoundMs() const { return 0; }
    // A TNC parameter frame (TXDELAY, persistence...) as a program gave it;
    // false when the port has no TNC to take it or no room.
    virtual bool sendParameter(uint8_t command, const uint8_t* data, size_t length) {
        (void)command, (void)data, (void)length;
        return false;
    }

private:
    uint8_t number_;
};

}  // namespace kvx
