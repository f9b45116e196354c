// Builders for tests that need monitor records: AX.25 address fields, frames
// with a route, control byte, PID and information, NET/ROM headers and NODES
// entries, and the MonitorRecord that the switch would deliver for a frame.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/monitor/monitor_record.h"

namespace molt::test {

using Bytes = std::vector<uint8_t>;
using Record = std::array<uint8_t, kMonitorFetchSize>;

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes& operator+=(Bytes& a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A 7-byte address field: the callsign shifted left one bit and padded with
// shifted blanks, the SSID in bits 1-4, bits 5-6 set as on the air.
inline Bytes ax25Address(std::string_view call, uint8_t ssid = 0, bool topBit = false, bool last = false) {
    Bytes a(address::kSize);
    for (size_t i = 0; i < 6; ++i) a[i] = static_cast<uint8_t>((i < call.size() ? call[i] : ' ') << 1);
    a[address::kSsid] = static_cast<uint8_t>(0x60 | ((ssid & 0x0F) << 1) | (topBit ? address::kTopBit : 0) |
                                              (last ? address::kExtensionBit : 0));
    return a;
}

// A frame and its record. By default a UI frame, PID 0xF0, from N0CALL to
// CQ as a version 2 command, heard on port 1 with tick stamp 0; the extension
// bit goes on the last address.
class RecordBuilder {
public:
    RecordBuilder& from(std::string_view call, uint8_t ssid = 0, bool topBit = false) {
        source_ = {std::string(call), ssid, topBit};
        return *this;
    }
    RecordBuilder& to(std::string_view call, uint8_t ssid = 0, bool topBit = true) {
        destination_ = {std::string(call), ssid, topBit};
        return *this;
    }
    RecordBuilder& via(std::string_view call, uint8_t ssid = 0, bool repeated = false) {
        digipeaters_.push_back({std::string(call), ssid, repeated});
        return *this;
    }
    RecordBuilder& control(uint8_t c) {
        control_ = c;
        return *this;
    }
    RecordBuilder& pid(uint8_t p) {
        pid_ = p;
        return *this;
    }
    RecordBuilder& noPid() {
        pid_.reset();
        return *this;
    }
    RecordBuilder& info(const Bytes& bytes) {
        info_ = bytes;
        return *this;
    }
    RecordBuilder& info(std::string_view text) { return info(bytesOf(text)); }
    RecordBuilder& port(uint8_t portByte) {
        port_ = portByte;
        return *this;
    }
    RecordBuilder& tickStamp(uint16_t t) {
        tickStamp_ = t;
        return *this;
    }
    // Overrides the length field the frame would give.
    RecordBuilder& lengthField(uint16_t length) {
        length_ = length;
        return *this;
    }
    // Leaves the extension bit off every address.
    RecordBuilder& noAddressEnd() {
        addressEnd_ = false;
        return *this;
    }

    Bytes frame() const {
        Bytes f = ax25Address(destination_.call, destination_.ssid, destination_.topBit);
        const bool sourceLast = addressEnd_ && digipeaters_.empty();
        f += ax25Address(source_.call, source_.ssid, source_.topBit, sourceLast);
        for (size_t i = 0; i < digipeaters_.size(); ++i) {
            const Address& d = digipeaters_[i];
            f += ax25Address(d.call, d.ssid, d.topBit, addressEnd_ && i + 1 == digipeaters_.size());
        }
        f.push_back(control_);
        if (pid_) f.push_back(*pid_);
        f += info_;
        return f;
    }

    // The record as the switch delivers it; a frame too long for it is cut.
    Record record() const {
        Bytes f = frame();
        const size_t length = f.size() + record::kFrame;
        if (f.size() > static_cast<size_t>(record::kMaxFrameLength)) f.resize(record::kMaxFrameLength);
        uint8_t raw[kMonitorFetchSize];
        fillMonitorRecord(raw, port_, f.data(), f.size(), tickStamp_);
        const uint16_t field = length_ ? *length_ : static_cast<uint16_t>(length);
        raw[record::kLength] = static_cast<uint8_t>(field);
        raw[record::kLength + 1] = static_cast<uint8_t>(field >> 8);
        Record r;
        std::copy(std::begin(raw), std::end(raw), r.begin());
        return r;
    }

private:
    struct Address {
        std::string call;
        uint8_t ssid = 0;
        bool topBit = false;
    };
    Address destination_{"CQ", 0, true};
    Address source_{"N0CALL", 0, false};
    std::vector<Address> digipeaters_;
    uint8_t control_ = 0x03;
    std::optional<uint8_t> pid_ = 0xF0;
    Bytes info_;
    uint8_t port_ = 1;
    uint16_t tickStamp_ = 0;
    std::optional<uint16_t> length_;
    bool addressEnd_ = true;
};

// The 20-byte NET/ROM network and transport header.
inline Bytes netRomHeader(std::string_view origin, std::string_view destination, uint8_t ttl, uint8_t circuitIndex,
                          uint8_t circuitId, uint8_t txSequence, uint8_t rxSequence, uint8_t opcodeByte) {
    Bytes h = ax25Address(origin);
    h += ax25Address(destination);
    h.insert(h.end(), {ttl, circuitIndex, circuitId, txSequence, rxSequence, opcodeByte});
    return h;
}

// A 6-byte blank-padded alias.
inline Bytes alias(std::string_view text) {
    Bytes a(6, ' ');
    for (size_t i = 0; i < 6 && i < text.size(); ++i) a[i] = static_cast<uint8_t>(text[i]);
    return a;
}

// One 21-byte NODES routing entry.
inline Bytes nodesEntry(std::string_view destination, std::string_view destinationAlias, std::string_view neighbour,
                        uint8_t quality) {
    Bytes e = ax25Address(destination);
    e += alias(destinationAlias);
    e += ax25Address(neighbour);
    e.push_back(quality);
    return e;
}

// A NODES broadcast's information field: 0xFF, the sender's alias, the entries.
inline Bytes nodesBroadcast(std::string_view senderAlias, const std::vector<Bytes>& entries) {
    Bytes b{0xFF};
    b += alias(senderAlias);
    for (const Bytes& e : entries) b += e;
    return b;
}

}  // namespace molt::test
