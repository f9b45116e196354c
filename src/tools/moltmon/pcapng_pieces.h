// A whole pcapng capture in memory cut into pieces of enhanced packet
// blocks that the workers read for themselves: the reading thread walks the
// block lengths and checks each block as libpcap would, and keeps the
// section's state (byte order, interfaces) that a piece needs. Only what
// libpcap reads one plain way is taken: enhanced packet blocks, interfaces
// of the first one's link type and snapshot length with microsecond stamps
// and no offset, sections of one byte order. At anything else the walk
// stops, and libpcap reads on from the packet there, as it did everything.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/format/byte_order.h"
#include "tools/moltmon/pcapng_packets.h"
#include "tools/moltmon/plain_pcap.h"

namespace moltmon {

namespace pcapng {
// Far beyond any AX.25 packet's block; a longer block is left to libpcap.
constexpr uint32_t kMostBlock = 1 << 20;
constexpr uint16_t kOptionEnd = 0;
constexpr uint16_t kOptionTsresol = 9;
constexpr uint16_t kOptionTsoffset = 14;
constexpr uint8_t kMicroseconds = 6;
constexpr size_t kEnhancedHead = 28;  // type, length, interface, stamp, captured, length on the wire

inline uint32_t word(const uint8_t* at, bool swapped) { return swapped ? molt::readBig32(at) : molt::readLittle32(at); }
inline uint16_t half(const uint8_t* at, bool swapped) { return swapped ? molt::readBig16(at) : molt::readLittle16(at); }

// The flags option's direction among a packet block's options, from `at`
// to `end` in `block`.
inline bool outbound(const uint8_t* block, size_t at, size_t end, bool swapped) {
    while (end - at >= 4) {
        const uint16_t code = half(block + at, swapped), length = half(block + at + 2, swapped);
        if (code == 0) break;
        const size_t padded = (size_t{length} + 3) & ~size_t{3};
        if (padded > end - at - 4) break;
        if (code == kOptionFlags && length == 4) return (word(block + at + 4, swapped) & kDirectionMask) == kOutbound;
        at += 4 + padded;
    }
    return false;
}

// How many interfaces pcapngPackets() counts for the section whose header
// is at `at` (walking as it walks), counted up to two: past one, a packet's
// interface gives its port.
inline uint32_t sectionInterfaces(const uint8_t* data, size_t size, size_t at) {
    if (size - at < 28) return 0;
    bool swapped = false;
    if (word(data + at + 8, false) != kByteOrderMagic) {
        swapped = true;
        if (word(data + at + 8, true) != kByteOrderMagic) return 0;
    }
    uint32_t interfaces = 0;
    const size_t start = at;
    while (size - at >= 12) {
        const uint32_t type = word(data + at, swapped);
        if (type == kSectionHeader && at != start) break;
        const uint32_t length = word(data + at + 4, swapped);
        if (length < 12 || length % 4 != 0 || length > size - at) break;
        if (type == kInterface) {
            if (++interfaces == 2) break;
        } else if (type == kEnhancedPacket || type == kObsoletePacket) {
            if (length < 32) break;
            if (word(data + at + 20, swapped) > length - 32) break;
        }
        at += length;
    }
    return interfaces;
}

// Whether an interface block's options are ones the pieces read as libpcap
// does: well formed, microsecond stamps, no offset.
inline bool plainInterfaceOptions(const uint8_t* block, size_t at, size_t end, bool swapped) {
    while (at != end) {
        if (end - at < 4) return false;
        const uint16_t code = half(block + at, swapped), length = half(block + at + 2, swapped);
        const size_t padded = (size_t{length} + 3) & ~size_t{3};
        if (padded > end - at - 4) return false;
        if (code == kOptionEnd) return length == 0;
        if (code == kOptionTsresol && (length != 1 || block[at + 4] != kMicroseconds)) return false;
        if (code == kOptionTsoffset) return false;
        at += 4 + padded;
    }
    return true;
}

// What the walk found: `packets` handed on in pieces, and whether that was
// the whole capture (else libpcap reads on from the next packet).
struct PieceWalk {
    size_t packets = 0;
    bool complete = false;
};

// Walks a pcapng capture that libpcap has opened (its first section and
// interface are sound, `link` its link type), handing on pieces of whole
// blocks of at most `piecePackets` packets to
// `piece(data, size, format, interfaces, firstNumber)`: `format`
// gives the byte order, link type and snapshot length, `interfaces` what the
// packets' section counts for them.
template <typename Piece>
PieceWalk cutPcapngPieces(const uint8_t* data, size_t size, uint32_t link, size_t piecePackets, Piece&& piece) {
    PieceWalk walk;
    PlainPcapFormat format;
    format.link = link;
    bool haveInterface = false;
    uint32_t firstSnaplen = 0, interfaces = 0, counted = 0;
    const bool kiss = link == 202;
    size_t at = 0, start = 0, inPiece = 0;
    auto handOn = [&] {
        if (inPiece != 0) {
            // Past one interface a packet's interface gives its port, so a
            // section's later interfaces count for the packets before them
            // too, as pcapngPackets() counts them; with the frame alone the
            // port is the same either way.
            piece(data + start, at - start, format, kiss ? counted : interfaces, walk.packets + 1);
            walk.packets += inPiece;
            inPiece = 0;
        }
    };
    while (at != size) {
        if (size - at < 12) break;
        const uint8_t* const block = data + at;
        uint32_t type = word(block, format.swapped);
        if (at == 0) {
            if (molt::readLittle32(block) != kSectionHeader || size < 28) break;
            format.swapped = word(block + 8, false) != kByteOrderMagic;
            if (word(block + 8, format.swapped) != kByteOrderMagic) break;
            type = kSectionHeader;
        }
        const uint32_t length = word(block + 4, format.swapped);
        if (length < 12 || length % 4 != 0 || length > size - at || length > kMostBlock ||
            word(block + length - 4, format.swapped) != length)
            break;
        if (type == kEnhancedPacket) {
            if (length < 32 || word(block + 8, format.swapped) >= interfaces) break;
            const uint32_t captured = word(block + 20, format.swapped);
            if (captured > length - 32 || captured > format.mostCaptured) break;
            at += length;
            if (++inPiece >= piecePackets) {
                handOn();
                start = at;
            }
            continue;
        }
        if (type == kSimplePacket || type == kObsoletePacket) break;
        if (type == kSectionHeader || type == kInterface) {
            handOn();
            if (type == kSectionHeader) {
                if (length < 28 || word(block + 8, format.swapped) != kByteOrderMagic) break;
                if (at != 0 && (half(block + 12, format.swapped) != 1 || half(block + 14, format.swapped) != 0)) break;
                interfaces = 0;
                counted = kiss ? sectionInterfaces(data, size, at) : 0;
            } else {
                if (length < 20) break;
                const uint32_t type16 = half(block + 8, format.swapped), snaplen = word(block + 12, format.swapped);
                if (!plainInterfaceOptions(block, 16, length - 4, format.swapped)) break;
                if (!haveInterface) {
                    if (type16 != link) break;
                    haveInterface = true;
                    firstSnaplen = snaplen;
                    format.mostCaptured =
                        snaplen != 0 && snaplen < plain_pcap::kMostCaptured ? snaplen : plain_pcap::kMostCaptured;
                } else if (type16 != link || snaplen != firstSnaplen) {
                    break;
                }
                ++interfaces;
            }
            at += length;
            start = at;
            continue;
        }
        at += length;  // any other block: passed over, by libpcap too
    }
    handOn();
    walk.complete = at == size;
    return walk;
}

}  // namespace pcapng
}  // namespace moltmon
