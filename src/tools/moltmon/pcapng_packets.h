// What libpcap does not tell of a pcapng packet: the interface it came in
// on (which radio port) and its direction from the packet flags. The blocks
// are walked here only for that; libpcap reads the packets themselves. Each
// packet block (enhanced, simple, or the obsolete packet block) gives one
// entry, in file order, as libpcap hands the packets on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/format/byte_order.h"

namespace moltmon {

struct PcapngPacket {
    uint32_t interface = 0;          // counted from 0 within its section
    uint32_t sectionInterfaces = 0;  // how many the section describes
    bool sent = false;               // flags say outbound
};

namespace pcapng {
constexpr uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint32_t kInterface = 1;
constexpr uint32_t kObsoletePacket = 2;
constexpr uint32_t kSimplePacket = 3;
constexpr uint32_t kEnhancedPacket = 6;
constexpr uint16_t kOptionFlags = 2;
constexpr uint32_t kDirectionMask = 0x3;
constexpr uint32_t kOutbound = 2;
}  // namespace pcapng

// Stops at the first block it cannot follow; libpcap reports what is wrong
// there, and packets past the end of the list have no interface or flags.
inline std::vector<PcapngPacket> pcapngPackets(const uint8_t* data, size_t size) {
    std::vector<PcapngPacket> packets;
    bool swapped = false;
    auto word = [&](size_t at) { return swapped ? molt::readBig32(data + at) : molt::readLittle32(data + at); };
    auto half = [&](size_t at) { return swapped ? molt::readBig16(data + at) : molt::readLittle16(data + at); };
    // The flags option of a packet block, among the options from `at` to `end`.
    auto outbound = [&](size_t at, size_t end) {
        while (end - at >= 4) {
            const uint16_t code = half(at), length = half(at + 2);
            if (code == 0) break;
            const size_t padded = (size_t{length} + 3) & ~size_t{3};
            if (padded > end - at - 4) break;
            if (code == pcapng::kOptionFlags && length == 4)
                return (word(at + 4) & pcapng::kDirectionMask) == pcapng::kOutbound;
            at += 4 + padded;
        }
        return false;
    };

    size_t sectionStart = 0;  // the first packet of the current section
    uint32_t interfaces = 0;
    auto closeSection = [&] {
        for (size_t i = sectionStart; i < packets.size(); ++i) packets[i].sectionInterfaces = interfaces;
        sectionStart = packets.size();
        interfaces = 0;
    };
    size_t at = 0;
    while (size - at >= 12) {
        const uint32_t type = word(at);
        if (type == pcapng::kSectionHeader) {
            if (size - at < 28) break;
            swapped = false;
            if (word(at + 8) != pcapng::kByteOrderMagic) {
                swapped = true;
                if (word(at + 8) != pcapng::kByteOrderMagic) break;
            }
            closeSection();
        }
        const uint32_t length = word(at + 4);
        if (length < 12 || length % 4 != 0 || length > size - at) break;
        const size_t body = at + 8, end = at + length - 4;
        if (type == pcapng::kInterface) {
            ++interfaces;
        } else if (type == pcapng::kEnhancedPacket || type == pcapng::kObsoletePacket) {
            if (length < 32) break;
            PcapngPacket p;
            p.interface = type == pcapng::kEnhancedPacket ? word(body) : half(body);
            const size_t captured = word(body + 12);
            if (captured > end - (body + 20)) break;
            const size_t options = body + 20 + ((captured + 3) & ~size_t{3});
            p.sent = options <= end && outbound(options, end);
            packets.push_back(p);
        } else if (type == pcapng::kSimplePacket) {
            packets.push_back(PcapngPacket{});
        }
        at += length;
    }
    closeSection();
    return packets;
}

}  // namespace moltmon
