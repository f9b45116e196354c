// What libpcap does not tell of a pcapng packet: the interface it came in
// on (which radio port) and its direction from the packet flags. The blocks
// are walked here only for that; libpcap reads the packets themselves. Each
// packet block (enhanced, simple, or the obsolete packet block) gives one
// entry, in file order, as libpcap hands the packets on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The same walk over a stream, a piece at a time, holding no more than a
// block's first bytes and some of its options: each packet block gives its
// entry as soon as its last byte has come, to be taken by next() as libpcap
// hands that packet on. A packet's sectionInterfaces counts the interfaces
// its section described before it (in a capture of ours, all of them).
class PcapngStreamWalk {
public:
    static constexpr size_t kWaiting = 2048;  // entries read ahead of libpcap at most
    static constexpr size_t kOptionsHeld = 256;

    void feed(const uint8_t* data, size_t size) {
        while (size != 0 && !stopped_) {
            if (skip_ != 0) {
                const size_t n = size < skip_ ? size : skip_;
                data += n;
                size -= n;
                skip_ -= n;
                blockDone_ += n;
                if (skip_ == 0 && phase_ == Phase::Skip)
                    endBlock();
                else if (skip_ == 0 && have_ == want_)
                    step();
                continue;
            }
            const size_t n = size < want_ - have_ ? size : want_ - have_;
            std::memcpy(held_ + have_, data, n);
            have_ += n;
            blockDone_ += n;
            data += n;
            size -= n;
            if (have_ == want_) step();
        }
    }

    // The entry of the next packet libpcap hands on; false when the walk
    // has none (it stopped before that packet's block).
    bool next(PcapngPacket& out) {
        if (count_ == 0) return false;
        out = waiting_[first_];
        first_ = (first_ + 1) % kWaiting;
        --count_;
        return true;
    }

private:
    enum class Phase { Head, Packet, Options, Skip };
    static constexpr size_t kPacketHead = 28;  // type, length, interface, stamp, captured, length on the wire

    uint32_t word(size_t at) const { return swapped_ ? molt::readBig32(held_ + at) : molt::readLittle32(held_ + at); }
    uint16_t half(size_t at) const { return swapped_ ? molt::readBig16(held_ + at) : molt::readLittle16(held_ + at); }

    void step() {
        if (phase_ == Phase::Head) {
            const uint32_t type = word(0);
            if (type != pcapng::kSectionHeader && !inSection_) return stop();  // not pcapng at all
            if (type == pcapng::kSectionHeader && want_ == 8) {
                want_ = 12;  // the byte order, before the length can be read
                return;
            }
            if (type == pcapng::kSectionHeader) {
                swapped_ = false;
                if (word(8) != pcapng::kByteOrderMagic) {
                    swapped_ = true;
                    if (word(8) != pcapng::kByteOrderMagic) return stop();
                }
                interfaces_ = 0;
                inSection_ = true;
            }
            type_ = type;
            length_ = word(4);
            if (length_ < 12 || length_ % 4 != 0) return stop();
            if (type == pcapng::kInterface) ++interfaces_;
            if (type == pcapng::kSimplePacket) push(PcapngPacket{0, interfaces_, false});
            if (type != pcapng::kEnhancedPacket && type != pcapng::kObsoletePacket) return skipRest();
            if (length_ < 32) return stop();
            phase_ = Phase::Packet;
            want_ = kPacketHead;
        } else if (phase_ == Phase::Packet) {
            packet_.interface = type_ == pcapng::kEnhancedPacket ? word(8) : half(8);
            packet_.sectionInterfaces = interfaces_;
            packet_.sent = false;
            const size_t captured = word(20);
            const size_t end = length_ - 4;
            if (captured > end - kPacketHead) return stop();
            const size_t options = kPacketHead + ((captured + 3) & ~size_t{3});
            if (options > end) {
                push(packet_);
                return skipRest();
            }
            // The options are held from the start of held_, after the
            // packet's bytes are passed over.
            phase_ = Phase::Options;
            skip_ = options - kPacketHead;
            have_ = 0;
            want_ = end - options < kOptionsHeld ? end - options : kOptionsHeld;
            if (skip_ == 0 && want_ == 0) step();
        } else if (phase_ == Phase::Options) {
            packet_.sent = outbound(want_);
            push(packet_);
            skipRest();
        }
    }

    // The flags option among the first `size` bytes of options in held_.
    bool outbound(size_t size) const {
        size_t at = 0;
        while (size - at >= 4) {
            const uint16_t code = half(at), length = half(at + 2);
            if (code == 0) break;
            const size_t padded = (size_t{length} + 3) & ~size_t{3};
            if (padded > size - at - 4) break;
            if (code == pcapng::kOptionFlags && length == 4)
                return (word(at + 4) & pcapng::kDirectionMask) == pcapng::kOutbound;
            at += 4 + padded;
        }
        return false;
    }

    void push(const PcapngPacket& p) {
        if (count_ == kWaiting) return;  // libpcap never lags this far: the buffers between are smaller
        waiting_[(first_ + count_) % kWaiting] = p;
        ++count_;
    }
    void skipRest() {
        phase_ = Phase::Skip;
        skip_ = length_ - blockDone_;
        if (skip_ == 0) endBlock();
    }
    void endBlock() {
        phase_ = Phase::Head;
        have_ = 0;
        want_ = 8;
        blockDone_ = 0;
    }
    void stop() { stopped_ = true; }

    uint8_t held_[kPacketHead + kOptionsHeld] = {};
    size_t have_ = 0, want_ = 8, skip_ = 0, blockDone_ = 0;
    Phase phase_ = Phase::Head;
    bool swapped_ = false, stopped_ = false, inSection_ = false;
    uint32_t type_ = 0, length_ = 0, interfaces_ = 0;
    PcapngPacket packet_;
    PcapngPacket waiting_[kWaiting];
    size_t first_ = 0, count_ = 0;
};

}  // namespace moltmon
