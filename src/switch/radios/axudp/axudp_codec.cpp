// The frame check sequence and the checks on a datagram heard.
#include "switch/radios/axudp/axudp_codec.h"

#include <array>
#include <cstring>

#include "switch/net/host_port.h"

namespace kvx::axudp {
namespace {

constexpr std::array<uint16_t, 256> makeTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned crc = byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1U) != 0 ? (crc >> 1) ^ 0x8408U : crc >> 1;
        table[byte] = static_cast<uint16_t>(crc);
    }
    return table;
}

constexpr std::array<uint16_t, 256> kTable = makeTable();

}  // namespace

uint16_t fcs(const uint8_t* data, size_t length) {
    unsigned crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ kTable[(crc ^ data[i]) & 0xFFU];
    return static_cast<uint16_t>(~crc & 0xFFFFU);
}

size_t encode(const uint8_t* frame, size_t length, uint8_t* out, size_t capacity) {
    if (length < kMinFrame || length > kMaxFrame || length + kFcsSize > capacity) return 0;
    std::memcpy(out, frame, length);
    const uint16_t sum = fcs(frame, length);
    out[length] = static_cast<uint8_t>(sum & 0xFF);
    out[length + 1] = static_cast<uint8_t>(sum >> 8);
    return length + kFcsSize;
}

Check check(const uint8_t* datagram, size_t length) {
    if (length < kMinFrame + kFcsSize) return Check::TooShort;
    if (length > kMaxDatagram) return Check::TooLong;
    const size_t frame = length - kFcsSize;
    const uint16_t sum = static_cast<uint16_t>(datagram[frame] | datagram[frame + 1] << 8);
    return sum == fcs(datagram, frame) ? Check::Good : Check::BadFcs;
}

bool splitAddress(const std::string& text, std::string& host, uint16_t& port) {
    // A bare IPv6 address would read as host and port at its last colon:
    // it must be in brackets.
    const bool bracketed = text.size() > 2 && text.front() == '[' && text.back() == ']';
    if (bracketed || (!text.empty() && text.find(':') == std::string::npos)) {
        host = bracketed ? text.substr(1, text.size() - 2) : text;
        port = kDefaultPort;
        return true;
    }
    return splitHostPort(text, host, port) && (text.front() == '[' || host.find(':') == std::string::npos);
}

}  // namespace kvx::axudp
