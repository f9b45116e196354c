// One radio port of the KISS backend: the connection to its TNC, a TCP
// KISS port or a serial device (raw, 8N1, no flow control, at the set
// speed), that never blocks the terminal's loop. Opening is non-blocking,
// frames to send wait in a fixed buffer until the device takes them, and a
// connection or device that goes away is opened again after a pause that
// doubles with each failure. The TNC parameters of the settings are sent
// each time it opens, since a TNC that restarted has forgotten them.
//
// It holds no more than tx_queue_ms of air time not yet sent: a TNC may
// read all it is given into a queue of its own, so what the port has handed
// it is reckoned at the air's bit rate from when the air was last free, and
// a TNC that reads no faster than it sends shows in what the kernel still
// holds (SIOCOUTQ, TIOCOUTQ); readyToSend() is the larger of the two below
// the bound.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/kiss/kiss_codec.h"
#include "switch/radios/kiss/kiss_settings.h"
#include "switch/net/tcp_client.h"
#include "switch/radios/radio/radio_port.h"

namespace kvx {

class KissPort : public RadioPort, private kiss::FrameHandler {
public:
    enum class State { Closed, Connecting, Open };
    static constexpr size_t kSendBufferSize = 16 * 1024;
    static constexpr uint32_t kFirstBackoffMs = 1000;
    static constexpr uint32_t kMaxBackoffMs = 16000;

    // `number` is the radio port, 1-based; `resolver` null: the system's.
    KissPort(const KissPortSettings& settings, uint8_t number, Resolver* resolver = nullptr);
    ~KissPort() override { close(); }

    const KissPortSettings& settings() const { return settings_; }
    // "127.0.0.1:8001" or "/dev/ttyUSB0 9600 bd".
    const std::string& name() const override { return name_; }
    const char* kind() const override { return "KISS port"; }
    std::string description() const override {
        return settings_.description.empty() ? "KISS " + name_ : settings_.description;
    }

    // For the presence check: opens now, waiting up to `timeoutMs` for a TCP
    // connection. False with the reason.
    bool openNow(int timeoutMs, std::string& error) override;
    // While wanted, service() keeps it open; not wanted, it is closed.
    void want(bool wanted, uint64_t nowMs) override;
    // The non-blocking upkeep: opens when due, reads and hands on what came
    // (unless `read` is false), sends what waits, notices a device that went
    // away.
    void service(uint64_t nowMs, RadioEvents& events, bool read) override;
    void service(uint64_t nowMs, RadioEvents& events) { service(nowMs, events, true); }

    // Queues one AX.25 frame as a KISS data frame; false (nothing queued)
    // when the port is not open or its buffer has no room.
    bool send(const uint8_t* frame, size_t length) override;
    // Hands over what is queued for up to `timeoutMs`, then closes.
    void closeAfterSending(int timeoutMs) override;
    void close();

    State state() const { return state_; }
    bool isOpen() const override { return state_ == State::Open; }
    int fd() const override { return tcp() ? tcp_.fd() : fd_; }
    bool sendPending() const { return sendLength_ > 0; }
    // When service() next has timed work: a reopen due, or a connect or a
    // send in progress (polled). kNever for none.
    uint64_t nextDueMs(uint64_t nowMs) const override;
    RadioCounts counts() const override {
        return {decoder_.counts().oversize, decoder_.counts().badEscapes, dropped_};
    }
    RadioParameters parameters() const override { return {settings_.txDelay, settings_.persist, settings_.slotTime}; }
    uint32_t bitRate() const override { return settings_.bitRate; }
    bool readyToSend(uint64_t nowMs) const override;
    uint64_t readyAtMs(uint64_t nowMs) const override;
    uint32_t transmitBoundMs() const override { return settings_.txQueueMs; }
    // The air time, in milliseconds from `nowMs`, of what the port has
    // handed on and the TNC has not yet sent.
    uint64_t heldMs(uint64_t nowMs) const;
    bool sendParameter(uint8_t command, const uint8_t* data, size_t length) override;
    const kiss::DecoderCounts& decoderCounts() const { return decoder_.counts(); }
    uint64_t droppedFrames() const { return dropped_; }  // not sent: closed, or no room
    uint64_t otherFrames() const { return other_; }      // parameter frames, other TNC ports

    static constexpr uint32_t kBusyPollMs = 20;

private:
    void kissFrame(uint8_t command, const uint8_t* data, size_t length) override;
    bool start(std::string& error);
    bool startSerial(std::string& error);
    bool tcp() const { return settings_.kind == KissPortSettings::Kind::Tcp; }
    bool finishConnect(int timeoutMs, std::string& error);
    void becomeOpen(RadioEvents* events);
    bool readSome(std::string& error);
    bool flush(std::string& error);
    void fail(uint64_t nowMs, const std::string& why, RadioEvents& events);
    void queueParameter(kiss::Command command, int value);
    bool queueKiss(kiss::Command command, const uint8_t* data, size_t length);
    uint64_t airMs(size_t bytes) const;
    size_t kernelUnsent() const;
    bool roomForAFrame() const;

    KissPortSettings settings_;
    std::string name_;

    TcpClient tcp_;
    int fd_ = -1;  // the serial device
    State state_ = State::Closed;
    bool wanted_ = false;
    bool outage_ = false;        // a failure was reported and it has not opened since
    uint64_t nextAttemptMs_ = 0;
    uint32_t backoffMs_ = 0;
    kiss::Decoder decoder_;
    RadioEvents* events_ = nullptr;  // while reading
    uint8_t sendBuffer_[kSendBufferSize] = {};
    size_t sendLength_ = 0;
    uint8_t chunk_[4096] = {};
    uint64_t dropped_ = 0;
    uint64_t other_ = 0;
    uint64_t nowMs_ = 0;     // as of the last service(), for what send() hands on
    uint64_t airUntil_ = 0;  // when the TNC's air is reckoned free of what it was handed
};

}  // namespace kvx
