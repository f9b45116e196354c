// The codec of the switch's socket: every kind's body, both ways.
#include "switch/fronts/resident/wire.h"

#include <algorithm>
#include <cstring>

namespace kvx::wire {
namespace {

constexpr size_t kStateBody = 1 + 2 + 8 + kCallsignField;
constexpr size_t kMonitorBody = 2 + molt::kMonitorFetchSize;

struct Limits {
    size_t min, max;
};

// The body sizes each kind allows; {1, 0} marks a kind not known at all.
Limits limitsOf(Kind kind) {
    switch (kind) {
        case Kind::Hello: return {13, 13 + kMaxProgramId};
        case Kind::SetPortFlags: return {4, 4};
        case Kind::SendData: return {1, kMaxData};
        case Kind::SessionRequest: return {2, 2};
        case Kind::AckState: return {0, 0};
        case Kind::F4Request: return {2, 2};
        case Kind::StatusRequest: return {0, 0};
        case Kind::Taken: return {4, 4};
        case Kind::Welcome: return {molt::kSignatureLength + 6, molt::kSignatureLength + 6};
        case Kind::Refused: return {1, kMaxText};
        case Kind::PortFlagsDone: return {1, 1};
        case Kind::Data: return {1, kMaxData};
        case Kind::State: return {kStateBody, kStateBody};
        case Kind::Monitor: return {kMonitorBody, kMonitorBody};
        case Kind::Losses: return {8, 8};
        case Kind::StatusLine: return {0, kMaxText};
        case Kind::StatusEnd: return {0, 0};
    }
    return {1, 0};
}

bool fromProgram(Kind kind) { return static_cast<uint8_t>(kind) < static_cast<uint8_t>(Kind::Welcome); }

bool printable(const uint8_t* text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (text[i] < 0x20 || text[i] > 0x7E) return false;
    return true;
}

bool isText(Kind kind) { return kind == Kind::Refused || kind == Kind::StatusLine; }

class Writer {
public:
    explicit Writer(uint8_t* out) : out_(out) {}
    void u8(uint8_t v) { out_[at_++] = v; }
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    void raw(const uint8_t* p, size_t n) {
        if (n != 0) std::memcpy(out_ + at_, p, n);
        at_ += n;
    }
    size_t size() const { return at_; }

private:
    uint8_t* out_;
    size_t at_ = 0;
};

class Parser {
public:
    explicit Parser(const uint8_t* in) : in_(in) {}
    uint8_t u8() { return in_[at_++]; }
    uint16_t u16() {
        const uint16_t low = u8();
        return static_cast<uint16_t>(low | (u8() << 8));
    }
    uint32_t u32() {
        const uint32_t low = u16();
        return low | (static_cast<uint32_t>(u16()) << 16);
    }
    void raw(uint8_t* p, size_t n) {
        if (n != 0) std::memcpy(p, in_ + at_, n);
        at_ += n;
    }

private:
    const uint8_t* in_;
    size_t at_ = 0;
};

void writeBody(const Message& m, Writer& w) {
    switch (m.kind) {
        case Kind::Hello:
            w.u8(m.port);
            w.u32(m.session);
            w.u32(m.count);
            w.u32(m.told);
            w.raw(m.bytes, m.length);
            break;
        case Kind::Taken: w.u32(m.count); break;
        case Kind::SetPortFlags: w.u16(m.dx); w.u16(m.cx); break;
        case Kind::SessionRequest:
        case Kind::F4Request: w.u16(m.dx); break;
        case Kind::Welcome:
            w.raw(m.signature, molt::kSignatureLength);
            w.u8(m.interrupt);
            w.u8(m.port);
            w.u32(m.session);
            break;
        case Kind::PortFlagsDone: w.u8(m.result); break;
        case Kind::State:
            w.u8(m.changed ? 1 : 0);
            w.u16(m.linkCx);
            w.u16(m.info.ax); w.u16(m.info.bx); w.u16(m.info.cx); w.u16(m.info.dx);
            w.raw(m.callsign, kCallsignField);
            break;
        case Kind::Monitor: w.u16(m.fetched); w.raw(m.bytes, molt::kMonitorFetchSize); break;
        case Kind::Losses: w.u32(m.losses.monitorRecords); w.u32(m.losses.receivedBytes); break;
        case Kind::SendData:
        case Kind::Data:
        case Kind::Refused:
        case Kind::StatusLine: w.raw(m.bytes, m.length); break;
        case Kind::AckState:
        case Kind::StatusRequest:
        case Kind::StatusEnd: break;
    }
}

// False with `why` set when the body's content breaks its kind's rules.
bool readBody(Kind kind, const uint8_t* body, size_t size, Message& m, const char*& why) {
    Parser p(body);
    m.kind = kind;
    switch (kind) {
        case Kind::Hello:
            m.port = p.u8();
            m.session = p.u32();
            m.count = p.u32();
            m.told = p.u32();
            m.length = static_cast<uint16_t>(size - 13);
            p.raw(m.bytes, m.length);
            if (m.port > 64) return why = "host port out of range", false;
            if (!printable(m.bytes, m.length)) return why = "program id not printable", false;
            return true;
        case Kind::SetPortFlags: m.dx = p.u16(); m.cx = p.u16(); return true;
        case Kind::SessionRequest:
        case Kind::F4Request: m.dx = p.u16(); return true;
        case Kind::Taken:
            m.count = p.u32();
            if (m.count == 0 || m.count > 0xFFFF) return why = "taken count not 1 to 65535", false;
            return true;
        case Kind::Welcome:
            p.raw(m.signature, molt::kSignatureLength);
            m.interrupt = p.u8();
            m.port = p.u8();
            m.session = p.u32();
            if (m.port > 64) return why = "host port out of range", false;
            return true;
        case Kind::PortFlagsDone: m.result = p.u8(); return true;
        case Kind::State: {
            const uint8_t changed = p.u8();
            if (changed > 1) return why = "state change flag not 0 or 1", false;
            m.changed = changed == 1;
            m.linkCx = p.u16();
            m.info.ax = p.u16(); m.info.bx = p.u16(); m.info.cx = p.u16(); m.info.dx = p.u16();
            p.raw(m.callsign, kCallsignField);
            return true;
        }
        case Kind::Monitor:
            m.fetched = p.u16();
            p.raw(m.bytes, molt::kMonitorFetchSize);
            m.length = molt::kMonitorFetchSize;
            if (m.fetched == 0) return why = "monitor record without a count", false;
            return true;
        case Kind::Losses: m.losses.monitorRecords = p.u32(); m.losses.receivedBytes = p.u32(); return true;
        case Kind::SendData:
        case Kind::Data:
        case Kind::Refused:
        case Kind::StatusLine:
            m.length = static_cast<uint16_t>(size);
            p.raw(m.bytes, size);
            if (isText(kind) && !printable(m.bytes, size)) return why = "text not printable", false;
            return true;
        case Kind::AckState:
        case Kind::StatusRequest:
        case Kind::StatusEnd: return true;
    }
    return why = "unknown message kind", false;
}

}  // namespace

const char* const kOtherVersion = "protocol version not spoken here";

uint8_t versionOf(const uint8_t* data, size_t size) { return size >= kHeaderSize ? data[2] : 0; }

size_t encode(const Message& m, uint8_t* out, size_t capacity, uint8_t version) {
    const Limits limits = limitsOf(m.kind);
    if (limits.min > limits.max) return 0;
    uint8_t body[kMaxMessage];
    Writer w(body);
    if (m.length > kMaxData) return 0;
    writeBody(m, w);
    const size_t size = w.size();
    if (size < limits.min || size > limits.max) return 0;
    // What this side writes must pass the other side's reading.
    Message check;
    const char* why = nullptr;
    if (!readBody(m.kind, body, size, check, why)) return 0;
    const size_t total = kHeaderSize + size;
    if (total > capacity) return 0;
    out[0] = static_cast<uint8_t>(total);
    out[1] = static_cast<uint8_t>(total >> 8);
    out[2] = version;
    out[3] = static_cast<uint8_t>(m.kind);
    std::memcpy(out + kHeaderSize, body, size);
    return total;
}

Decoded decode(Reader reader, const uint8_t* data, size_t size, Message& out, size_t& used, const char*& why) {
    if (size < kHeaderSize) {
        // The length alone already tells an oversize or short message.
        if (size >= 2) {
            const size_t total = molt::readLittle16(data);
            if (total < kHeaderSize) return why = "message shorter than its header", Decoded::Malformed;
            if (total > kMaxMessage) return why = "message longer than the largest allowed", Decoded::Malformed;
        }
        return Decoded::NeedMore;
    }
    const size_t total = molt::readLittle16(data);
    if (total < kHeaderSize) return why = "message shorter than its header", Decoded::Malformed;
    if (total > kMaxMessage) return why = "message longer than the largest allowed", Decoded::Malformed;
    if (data[2] != kVersion) return why = kOtherVersion, Decoded::Malformed;
    const auto kind = static_cast<Kind>(data[3]);
    const Limits limits = limitsOf(kind);
    if (limits.min > limits.max) return why = "unknown message kind", Decoded::Malformed;
    if (fromProgram(kind) != (reader == Reader::Switch)) return why = "message kind of the other side", Decoded::Malformed;
    const size_t body = total - kHeaderSize;
    if (body < limits.min || body > limits.max) return why = "body size wrong for its kind", Decoded::Malformed;
    if (size < total) return Decoded::NeedMore;
    if (!readBody(kind, data + kHeaderSize, body, out, why)) return Decoded::Malformed;
    used = total;
    return Decoded::Message;
}

Message hello(uint8_t port, const char* programId, uint32_t session, uint32_t received, uint32_t told) {
    Message m;
    m.kind = Kind::Hello;
    m.port = port;
    m.session = session;
    m.count = received;
    m.told = told;
    const size_t n = std::min(std::strlen(programId), kMaxProgramId);
    std::memcpy(m.bytes, programId, n);
    m.length = static_cast<uint16_t>(n);
    return m;
}

Message text(Kind kind, const char* line) {
    Message m;
    m.kind = kind;
    size_t n = std::min(std::strlen(line), kMaxText);
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<uint8_t>(line[i]);
        m.bytes[i] = c >= 0x20 && c <= 0x7E ? c : '?';
    }
    m.length = static_cast<uint16_t>(n);
    return m;
}

}  // namespace kvx::wire
