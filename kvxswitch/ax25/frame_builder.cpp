// Address fields and frame assembly.
#include "kvxswitch/ax25/frame_builder.h"

#include <cstring>

namespace kvx::ax25 {

void encodeAddress(const Callsign& call, bool topBit, bool last, uint8_t out[kAddressSize]) {
    bool ended = false;  // a short base ends at its NUL; the rest is padding
    for (int i = 0; i < kCallsignBaseMax; ++i) {
        ended = ended || call.base[i] == '\0';
        const char c = ended ? ' ' : call.base[i];
        out[i] = static_cast<uint8_t>(static_cast<uint8_t>(c) << 1);
    }
    out[6] = static_cast<uint8_t>((topBit ? kSsidTop : 0) | kSsidReserved | ((call.ssid & 0x0F) << 1) |
                                  (last ? kSsidExtension : 0));
}

bool decodeAddress(const uint8_t in[kAddressSize], Callsign& out) {
    Callsign call;
    int length = 0;
    for (int i = 0; i < kCallsignBaseMax; ++i) {
        const char c = static_cast<char>(in[i] >> 1);
        if (c == ' ') break;
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
        call.base[length++] = c;
    }
    if (length == 0) return false;
    call.ssid = static_cast<uint8_t>((in[6] >> 1) & 0x0F);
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
