// Writing, reading and agreeing XID parameters.
#include "switch/link/link_xid.h"

#include <algorithm>

namespace kvx::ax25 {
namespace {

constexpr uint8_t kFormatIndicator = 0x82;
constexpr uint8_t kGroupIdentifier = 0x80;
constexpr uint8_t kClassesOfProcedures = 2;
constexpr uint8_t kOptionalFunctions = 3;
constexpr uint8_t kIFieldLengthRx = 6;
constexpr uint8_t kWindowSizeRx = 8;
constexpr uint8_t kAckTimer = 9;
constexpr uint8_t kRetries = 10;

// Classes of procedures, as sent: balanced mode, half or full duplex.
constexpr uint8_t kBalanced = 0x01;
constexpr uint8_t kHalfDuplex = 0x20;
constexpr uint8_t kFullDuplex = 0x40;
// Optional functions, byte by byte as sent. The extended address, TEST,
// the 16-bit FCS and synchronous transmission are always said.
constexpr uint8_t kReject = 0x02, kSelectiveReject = 0x04, kExtendedAddress = 0x80;  // first byte
constexpr uint8_t kModulo8 = 0x04, kModulo128 = 0x08, kTest = 0x20, kFcs16 = 0x80;    // second
constexpr uint8_t kSynchronousTx = 0x02;                                             // third

class Writer {
public:
    Writer(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}
    void byte(uint8_t b) {
        if (size_ < capacity_) out_[size_] = b;
        ++size_;
    }
    void number(uint8_t pi, uint32_t value) {
        uint8_t length = 1;
        while (length < 4 && (value >> (8 * length)) != 0) ++length;
        byte(pi);
        byte(length);
        for (int i = length - 1; i >= 0; --i) byte(static_cast<uint8_t>(value >> (8 * i)));
    }
    size_t size() const { return size_; }
    bool fits() const { return size_ <= capacity_; }
    uint8_t* at(size_t i) { return out_ + i; }

private:
    uint8_t* out_;
    size_t capacity_;
    size_t size_ = 0;
};

}  // namespace

size_t encodeXid(const XidParameters& p, uint8_t* out, size_t capacity) {
    Writer w(out, capacity);
    w.byte(kFormatIndicator);
    w.byte(kGroupIdentifier);
    w.byte(0);  // the group's length, once known
    w.byte(0);
    w.byte(kClassesOfProcedures);
    w.byte(2);
    w.byte(static_cast<uint8_t>(kBalanced | (p.halfDuplex ? kHalfDuplex : kFullDuplex)));
    w.byte(0);
    w.byte(kOptionalFunctions);
    w.byte(3);
    w.byte(static_cast<uint8_t>(kExtendedAddress | (p.reject ? kReject : 0) | (p.selectiveReject ? kSelectiveReject : 0)));
    w.byte(static_cast<uint8_t>(kFcs16 | kTest | (p.modulo128 ? kModulo128 : kModulo8)));
    w.byte(kSynchronousTx);
    if (p.n1 != 0) w.number(kIFieldLengthRx, static_cast<uint32_t>(p.n1 * 8));
    if (p.window != 0) w.number(kWindowSizeRx, static_cast<uint32_t>(p.window));
    if (p.t1Ms != 0) w.number(kAckTimer, p.t1Ms);
    if (p.retries != 0) w.number(kRetries, static_cast<uint32_t>(p.retries));
    if (!w.fits()) return 0;
    const size_t group = w.size() - 4;
    *w.at(2) = static_cast<uint8_t>(group >> 8);
    *w.at(3) = static_cast<uint8_t>(group & 0xFF);
    return w.size();
}

bool decodeXid(const uint8_t* info, size_t length, XidParameters& out) {
    if (length < 4 || info[0] != kFormatIndicator || info[1] != kGroupIdentifier) return false;
    const size_t group = static_cast<size_t>(info[2]) << 8 | info[3];
    if (group > length - 4) return false;
    XidParameters p;
    p.reject = false;
    size_t at = 4;
    const size_t end = 4 + group;
    while (at < end) {
        if (end - at < 2) return false;
        const uint8_t pi = info[at], pl = info[at + 1];
        at += 2;
        if (pl > end - at) return false;
        const uint8_t* pv = info + at;
        uint64_t value = 0;
        for (size_t i = 0; i < pl && i < 8; ++i) value = value << 8 | pv[i];
        switch (pi) {
            case kClassesOfProcedures:
                if (pl >= 1) p.halfDuplex = (pv[0] & kFullDuplex) == 0;
                break;
            case kOptionalFunctions:
                if (pl >= 1) {
                    p.reject = (pv[0] & kReject) != 0;
                    p.selectiveReject = (pv[0] & kSelectiveReject) != 0;
                }
                if (pl >= 2) p.modulo128 = (pv[1] & kModulo128) != 0;
                break;
            case kIFieldLengthRx:
                if (pl >= 1 && pl <= 4) p.n1 = static_cast<size_t>(value / 8);
                break;
            case kWindowSizeRx:
                if (pl >= 1 && pl <= 4) p.window = static_cast<int>(std::min<uint64_t>(value, 127));
                break;
            case kAckTimer:
                if (pl >= 1 && pl <= 4) p.t1Ms = static_cast<uint32_t>(std::min<uint64_t>(value, 600000));
                break;
            case kRetries:
                if (pl >= 1 && pl <= 4) p.retries = static_cast<int>(std::min<uint64_t>(value, 255));
                break;
            default: break;
        }
        at += pl;
    }
    out = p;
    return true;
}

XidParameters negotiateXid(const XidParameters& ours, const XidParameters& theirs) {
    auto smaller = [](auto a, auto b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); };
    XidParameters p;
    p.halfDuplex = ours.halfDuplex || theirs.halfDuplex;
    p.reject = true;
    p.selectiveReject = ours.selectiveReject && theirs.selectiveReject;
    p.modulo128 = ours.modulo128 && theirs.modulo128;
    p.window = smaller(ours.window, theirs.window);
    p.n1 = smaller(ours.n1, theirs.n1);
    p.t1Ms = std::max(ours.t1Ms, theirs.t1Ms);
    p.retries = std::max(ours.retries, theirs.retries);
    return p;
}

}  // namespace kvx::ax25
