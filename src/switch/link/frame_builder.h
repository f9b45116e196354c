// AX.25 frames as a switch puts them on the air (without the FCS): the
// address field of shifted callsigns with their SSID bytes, the control
// byte, the PID and the information. For the simulator's monitored frames
// and the bridges that transmit frames of their own. The numbers of the
// address field and the control byte are the shared AX.25 vocabulary's.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/ax25/ax25_vocabulary.h"
#include "switch/link/callsign.h"

namespace kvx::ax25 {

using molt::ax25::kAddressSize;
constexpr int kMaxDigipeaters = 8;
using molt::ax25::kSsidExtension;
using molt::ax25::kSsidReserved;
using molt::ax25::kSsidTop;

using molt::ax25::kPidIp;
using molt::ax25::kPidNetRom;
using molt::ax25::kPidNoLayer3;

using molt::ax25::kPollFinal;

using molt::ax25::iControl;
using molt::ax25::sControl;
using molt::ax25::Supervisory;
using molt::ax25::uControl;
using molt::ax25::Unnumbered;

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
