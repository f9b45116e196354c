// One AXUDP radio port: a UDP socket on the address of the settings that
// carries AX.25 frames to and from other stations (see axudp_codec.h), a
// frame going to the peer of the callsign it is for (the next digipeater
// of its path, else its destination). Nothing waits to be sent: a frame
// the socket will not take now is dropped and counted, and the link layer
// sends it again, as it would over a radio. A socket that cannot be had is
// tried again after a pause that doubles with each failure.
#pragma once
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "switch/net/resolver.h"
#include "switch/radios/axudp/axudp_codec.h"
#include "switch/radios/axudp/axudp_peers.h"
#include "switch/radios/axudp/axudp_settings.h"
#include "switch/radios/radio/radio_port.h"

namespace kvx {

// The datagrams an AXUDP port dropped, since the start.
struct AxudpCounts {
    uint64_t badFcs = 0;
    uint64_t tooShort = 0;
    uint64_t tooLong = 0;
    uint64_t stranger = 0;    // from an address that is no peer (and learn is off)
    uint64_t noPeer = 0;      // frames for a callsign with no peer to go to
    uint64_t notSent = 0;     // the port was closed, or the socket would not take it
    uint64_t dropped() const { return badFcs + tooShort + tooLong + stranger + noPeer + notSent; }
};

class AxudpPort : public RadioPort {
public:
    static constexpr uint32_t kFirstBackoffMs = 1000;
    static constexpr uint32_t kMaxBackoffMs = 16000;
    static constexpr int kDatagramsPerService = 64;  // bounds the work of one request

    // `number` is the radio port, 1-based; `resolver` null: the system's.
    AxudpPort(const AxudpPortSettings& settings, uint8_t number, Resolver* resolver = nullptr);
    ~AxudpPort() override { close(); }

    const std::string& name() const override { return name_; }
    const char* kind() const override { return "AXUDP port"; }
    std::string description() const override;

    bool openNow(int timeoutMs, std::string& error) override;
    void want(bool wanted, uint64_t nowMs) override;
    void service(uint64_t nowMs, RadioEvents& events, bool read) override;
    bool send(const uint8_t* frame, size_t length) override;
    void closeAfterSending(int) override { close(); }
    void close();

    bool isOpen() const override { return fd_ >= 0; }
    int fd() const override { return fd_; }
    uint64_t nextDueMs(uint64_t nowMs) const override;
    RadioCounts counts() const override {
        return {counts_.tooLong, counts_.badFcs + counts_.tooShort, counts_.noPeer + counts_.notSent};
    }
    // UDP has no air: a datagram costs the channel nothing we could bound.
    uint32_t bitRate() const override { return kNoAirBitRate; }
    const AxudpCounts& axudpCounts() const { return counts_; }
    // The port number the socket has (the settings may ask for 0: any).
    uint16_t boundPort() const;

private:
    bool start(std::string& error);
    void readSome(uint64_t nowMs, RadioEvents& events);
    void fail(uint64_t nowMs, const std::string& why, RadioEvents& events);

    AxudpPortSettings settings_;
    std::string address_;  // "127.0.0.1:10093"
    std::string name_;     // "udp 127.0.0.1:10093", for messages
    std::unique_ptr<SystemResolver> ownResolver_;
    AxudpPeers peers_;
    int fd_ = -1;
    bool wanted_ = false;
    bool outage_ = false;
    uint64_t nextAttemptMs_ = 0;
    uint32_t backoffMs_ = 0;
    uint64_t nowMs_ = 0;  // as of the last service(), for what send() learns
    AxudpCounts counts_;
    uint8_t datagram_[axudp::kMaxDatagram + 1] = {};
};

}  // namespace kvx
