// AX.25 frames as a switch puts them on the air (without the FCS): the
// address field of shifted callsigns with their SSID bytes, the control
// byte, the PID and the information. For the simulator's monitored frames
// and the bridges that transmit frames of their own.
//
// An address is 7 bytes: six callsign characters shifted left by one
// (blank-padded), then the SSID byte 0b CRRSSSSE: C the command/response bit
// (has-been-repeated in a digipeater address), RR the two reserved bits, set
// as is usual, SSSS the SSID, E the extension bit, set on the last address.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kvxswitch/ax25/callsign.h"

namespace kvx::ax25 {

constexpr int kAddressSize = 7;
constexpr int kMaxDigipeaters = 8;
constexpr uint8_t kSsidReserved = 0x60;
constexpr uint8_t kSsidTop = 0x80;
constexpr uint8_t kSsidExtension = 0x01;

constexpr uint8_t kPidNoLayer3 = 0xF0;
constexpr uint8_t kPidNetRom = 0xCF;
constexpr uint8_t kPidIp = 0xCC;

constexpr uint8_t kPollFinal = 0x10;

// Modulo-8 control bytes.
enum class Supervisory : uint8_t { RR = 0x01, RNR = 0x05, REJ = 0x09 };
enum class Unnumbered : uint8_t { UI = 0x03, DM = 0x0F, SABM = 0x2F, DISC = 0x43, UA = 0x63, FRMR = 0x87 };

constexpr uint8_t iControl(int ns, int nr, bool poll) {
    return static_cast<uint8_t>(((nr & 7) << 5) | (poll ? kPollFinal : 0) | ((ns & 7) << 1));
}
constexpr uint8_t sControl(Supervisory kind, int nr, bool pollFinal) {
    return static_cast<uint8_t>(((nr & 7) << 5) | (pollFinal ? kPollFinal : 0) | static_cast<uint8_t>(kind));
}
constexpr uint8_t uControl(Unnumbered kind, bool pollFinal) {
    return static_cast<uint8_t>(static_cast<uint8_t>(kind) | (pollFinal ? kPollFinal : 0));
}

void encodeAddress(const Callsign& call, bool topBit, bool last, uint8_t out[kAddressSize]);
// False when the bytes do not hold a callsign (a character that is not a
// letter or digit before the padding).
bool decodeAddress(const uint8_t in[kAddressSize], Callsign& out);

// Which way the frame goes, as version 2 marks it in the C bits of the
// destination and source; Version1 leaves both clear.
enum class Role { Command, Response, Version1 };

// Builds one frame into a buffer the caller owns. A frame that would not fit
// stops growing and reports overflowed(); size() is then meaningless.
class FrameBuilder {
public:
    FrameBuilder(uint8_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

    // `repeated` digipeaters (the first ones) have their has-been-repeated bit set.
    FrameBuilder& addresses(const Callsign& destination, const Callsign& source, Role role,
                            const Callsign* digipeaters = nullptr, int digipeaterCount = 0, int repeated = 0);
    FrameBuilder& control(uint8_t value) { return byte(value); }
    FrameBuilder& pid(uint8_t value) { return byte(value); }
    FrameBuilder& byte(uint8_t value);
    FrameBuilder& bytes(const void* data, size_t count);

    size_t size() const { return size_; }
    bool overflowed() const { return overflowed_; }

private:
    uint8_t* buffer_;
    size_t capacity_;
    size_t size_ = 0;
    bool overflowed_ = false;
};

}  // namespace kvx::ax25
