// Encoding the blocks of pcapng and the records of classic pcap.
#include "switch/capture/capture_blocks.h"

#include <cstring>

#include "common/format/byte_order.h"

namespace kvx::capture {
namespace {

constexpr uint32_t kSectionHeaderType = 0x0A0D0D0A;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint32_t kInterfaceType = 1;
constexpr uint32_t kEnhancedPacketType = 6;
constexpr uint16_t kOptionEnd = 0;
constexpr uint16_t kOptionComment = 1;
constexpr uint16_t kOptionInterfaceName = 2;
constexpr uint16_t kOptionPacketFlags = 2;
constexpr uint32_t kFlagInbound = 1;
constexpr uint32_t kFlagOutbound = 2;
constexpr uint32_t kPcapMagic = 0xA1B2C3D4;  // microsecond stamps

class Bytes {
public:
    explicit Bytes(uint8_t* out) : out_(out) {}
    Bytes& u16(uint16_t v) {
        molt::writeLittle16(out_ + at_, v);
        at_ += 2;
        return *this;
    }
    Bytes& u32(uint32_t v) {
        molt::writeLittle32(out_ + at_, v);
        at_ += 4;
        return *this;
    }
    Bytes& raw(const void* data, size_t length) {
        if (length != 0) std::memcpy(out_ + at_, data, length);
        at_ += length;
        return *this;
    }
    Bytes& padTo4() {
        while (at_ % 4 != 0) out_[at_++] = 0;
        return *this;
    }
    // A pcapng block: its total length goes after the type and at the end.
    size_t closeBlock() {
        const size_t total = at_ + 4;
        Bytes(out_ + 4).u32(static_cast<uint32_t>(total));
        u32(static_cast<uint32_t>(total));
        return total;
    }
    size_t size() const { return at_; }

private:
    uint8_t* out_;
    size_t at_ = 0;
};

uint32_t wholeSeconds(int64_t us) { return static_cast<uint32_t>(us / 1000000); }
uint32_t microseconds(int64_t us) { return static_cast<uint32_t>(us % 1000000); }

}  // namespace

size_t sectionHeader(uint8_t* out) {
    Bytes b(out);
    b.u32(kSectionHeaderType).u32(0).u32(kByteOrderMagic).u16(1).u16(0);
    b.u32(0xFFFFFFFF).u32(0xFFFFFFFF);  // section length not given
    return b.closeBlock();
}

size_t interfaceDescription(uint8_t* out, uint8_t radioPort) {
    char name[8] = "port";
    size_t length = 4;
    if (radioPort >= 100) name[length++] = static_cast<char>('0' + radioPort / 100);
    if (radioPort >= 10) name[length++] = static_cast<char>('0' + radioPort / 10 % 10);
    name[length++] = static_cast<char>('0' + radioPort % 10);
    Bytes b(out);
    b.u32(kInterfaceType).u32(0).u16(static_cast<uint16_t>(kLinkAx25)).u16(0).u32(kSnapLength);
    b.u16(kOptionInterfaceName).u16(static_cast<uint16_t>(length)).raw(name, length).padTo4();
    b.u16(kOptionEnd).u16(0);
    return b.closeBlock();
}

size_t enhancedPacket(uint8_t* out, uint32_t interface, bool sent, int64_t unixMicroseconds, const uint8_t* frame,
                      size_t length, std::string_view comment) {
    const size_t kept = length < kMaxFrameBytes ? length : kMaxFrameBytes;
    const uint64_t stamp = static_cast<uint64_t>(unixMicroseconds);
    Bytes b(out);
    b.u32(kEnhancedPacketType).u32(0).u32(interface);
    b.u32(static_cast<uint32_t>(stamp >> 32)).u32(static_cast<uint32_t>(stamp));
    b.u32(static_cast<uint32_t>(kept)).u32(static_cast<uint32_t>(length)).raw(frame, kept).padTo4();
    b.u16(kOptionPacketFlags).u16(4).u32(sent ? kFlagOutbound : kFlagInbound);
    if (!comment.empty()) {
        const size_t said = comment.size() < kMaxCommentBytes ? comment.size() : kMaxCommentBytes;
        b.u16(kOptionComment).u16(static_cast<uint16_t>(said)).raw(comment.data(), said).padTo4();
    }
    b.u16(kOptionEnd).u16(0);
    return b.closeBlock();
}

size_t pcapFileHeader(uint8_t* out) {
    Bytes b(out);
    b.u32(kPcapMagic).u16(2).u16(4).u32(0).u32(0).u32(kSnapLength).u32(kLinkAx25Kiss);
    return b.size();
}

size_t pcapRecord(uint8_t* out, uint8_t radioPort, int64_t unixMicroseconds, const uint8_t* frame, size_t length) {
    const size_t kept = length < kMaxFrameBytes ? length : kMaxFrameBytes;
    const uint8_t kiss = static_cast<uint8_t>((radioPort - 1) << 4);  // a data frame of that TNC port
    Bytes b(out);
    b.u32(wholeSeconds(unixMicroseconds)).u32(microseconds(unixMicroseconds));
    b.u32(static_cast<uint32_t>(kept + 1)).u32(static_cast<uint32_t>(length + 1));
    b.raw(&kiss, 1).raw(frame, kept);
    return b.size();
}

}  // namespace kvx::capture
