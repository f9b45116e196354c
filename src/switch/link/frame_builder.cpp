// Address fields and frame assembly.
#include "switch/link/frame_builder.h"

#include <cstring>

namespace kvx::ax25 {

void encodeAddress(const Callsign& call, bool topBit, bool last, uint8_t out[kAddressSize]) {
    bool ended = false;  // a short base ends at its NUL; the rest is padding
    for (int i = 0; i < kCallsignBaseMax; ++i) {
        ended = ended || call.base[i] == '\0';
        const char c = ended ? ' ' : call.base[i];
        out[i] = molt::ax25::shiftedChar(c);
    }
    out[molt::ax25::kSsidByte] = static_cast<uint8_t>((topBit ? kSsidTop : 0) | kSsidReserved |
                                                      molt::ax25::ssidField(call.ssid) | (last ? kSsidExtension : 0));
}

bool decodeAddress(const uint8_t in[kAddressSize], Callsign& out) {
    Callsign call;
    int length = 0;
    for (int i = 0; i < kCallsignBaseMax; ++i) {
        const char c = molt::ax25::unshiftedChar(in[i]);
        if (c == ' ') break;
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
        call.base[length++] = c;
    }
    if (length == 0) return false;
    call.ssid = molt::ax25::ssidOf(in[molt::ax25::kSsidByte]);
    out = call;
    return true;
}

FrameBuilder& FrameBuilder::byte(uint8_t value) {
    if (size_ >= capacity_) {
        overflowed_ = true;
        return *this;
    }
    buffer_[size_++] = value;
    return *this;
}

FrameBuilder& FrameBuilder::bytes(const void* data, size_t count) {
    if (count > capacity_ - size_) {
        overflowed_ = true;
        return *this;
    }
    if (count != 0) std::memcpy(buffer_ + size_, data, count);
    size_ += count;
    return *this;
}

FrameBuilder& FrameBuilder::addresses(const Callsign& destination, const Callsign& source, Role role,
                                      const Callsign* digipeaters, int digipeaterCount, int repeated) {
    if (digipeaterCount < 0 || digipeaterCount > kMaxDigipeaters) {
        overflowed_ = true;
        return *this;
    }
    uint8_t address[kAddressSize];
    encodeAddress(destination, role == Role::Command, false, address);
    bytes(address, sizeof address);
    encodeAddress(source, role == Role::Response, digipeaterCount == 0, address);
    bytes(address, sizeof address);
    for (int i = 0; i < digipeaterCount; ++i) {
        encodeAddress(digipeaters[i], i < repeated, i == digipeaterCount - 1, address);
        bytes(address, sizeof address);
    }
    return *this;
}

}  // namespace kvx::ax25
