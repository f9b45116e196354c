// Plain pcap (not pcapng) read without libpcap: the file header, then each
// record's header and bytes, in either byte order, with micro- or
// nanosecond stamps. A whole capture in memory is walked in place, so each
// packet's bytes are those of the input itself (or cut into pieces of whole
// records, each read apart); a stream is fed a piece at
// a time, and only a record that straddles two pieces is copied, into room
// taken when the reader is made. Anything this walk does not expect (another
// version, a record longer than the file's snapshot length, the input ending
// inside a record) stops it, and says where, so that libpcap can take over there.
#pragma once
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace moltmon {

namespace plain_pcap {
constexpr size_t kFileHeader = 24;
constexpr size_t kRecordHeader = 16;
// The longest record libpcap itself accepts.
constexpr uint32_t kMostCaptured = 262144;
constexpr uint32_t kMagicMicro = 0xA1B2C3D4;
constexpr uint32_t kMagicNano = 0xA1B23C4D;
constexpr uint32_t kLinkTypeMask = 0x03FFFFFF;  // the upper bits carry FCS flags
}  // namespace plain_pcap

// What the file header says of the records after it.
struct PlainPcapFormat {
    bool swapped = false;
    bool nano = false;
    uint32_t link = 0;
    uint32_t mostCaptured = plain_pcap::kMostCaptured;  // longer records are left to libpcap
};

struct PlainPcapPacket {
    size_t number;  // 1 for the first
    timeval stamp;  // microseconds, as libpcap gives them when asked for those
    uint32_t captured;
    uint32_t length;  // on the wire
    const uint8_t* bytes;
    bool inInput;  // the bytes are the input's own, not a copy
    uint32_t link;  // the file's link type
};

class PlainPcapStream {
public:
    enum class State { Header, Records, Stopped };

    class Handler {
    public:
        virtual ~Handler() = default;
        virtual void plainPacket(const PlainPcapPacket& packet) = 0;
    };

    explicit PlainPcapStream(Handler& handler) : handler_(handler) {
        held_.reserve(plain_pcap::kRecordHeader + plain_pcap::kMostCaptured);
    }

    // Whether the bytes begin with a file header this walk reads: version
    // 2.4, either byte order, micro- or nanoseconds. `link` is its link type.
    static bool readsHeader(const uint8_t* data, size_t size, uint32_t* link = nullptr) {
        PlainPcapFormat format;
        if (!readFormat(data, size, format)) return false;
        if (link != nullptr) *link = format.link;
        return true;
    }
    static bool readFormat(const uint8_t* data, size_t size, PlainPcapFormat& format) {
        if (size < plain_pcap::kFileHeader) return false;
        if (!magic(data, format.swapped, format.nano)) return false;
        if (field16(data + 4, format.swapped) != 2 || field16(data + 6, format.swapped) != 4) return false;
        format.link = field32(data + 20, format.swapped) & plain_pcap::kLinkTypeMask;
        // libpcap cuts a record longer than the file's snapshot length; such
        // a record is left to it.
        const uint32_t snapshot = field32(data + 16, format.swapped);
        format.mostCaptured = snapshot != 0 && snapshot < plain_pcap::kMostCaptured ? snapshot : plain_pcap::kMostCaptured;
        return true;
    }

    // The captured length in the header of the record at `record`.
    static uint32_t captured(const uint8_t* record, const PlainPcapFormat& format) {
        return field32(record + 8, format.swapped);
    }

    // How many bytes of `data` the whole records at its start fill, at most
    // `most` of them (`records` says how many); it stops before a record
    // longer than the format takes or cut by the end of the data.
    static size_t wholeRecords(const uint8_t* data, size_t size, const PlainPcapFormat& format, size_t most,
                               size_t& records) {
        size_t at = 0;
        records = 0;
        while (records < most && size - at >= plain_pcap::kRecordHeader) {
            const uint32_t length = captured(data + at, format);
            if (length > format.mostCaptured || size - at - plain_pcap::kRecordHeader < length) break;
            at += plain_pcap::kRecordHeader + length;
            ++records;
        }
        return at;
    }

    // The packet of the record at `record`, numbered `number`.
    static PlainPcapPacket packetAt(const uint8_t* record, const PlainPcapFormat& format, size_t number, bool inInput) {
        PlainPcapPacket p;
        p.number = number;
        p.stamp.tv_sec = static_cast<time_t>(field32(record, format.swapped));
        const uint32_t fraction = field32(record + 4, format.swapped);
        p.stamp.tv_usec = static_cast<suseconds_t>(format.nano ? fraction / 1000 : fraction);
        p.captured = field32(record + 8, format.swapped);
        p.length = field32(record + 12, format.swapped);
        p.bytes = record + plain_pcap::kRecordHeader;
        p.inInput = inInput;
        p.link = format.link;
        return p;
    }

    void feed(const uint8_t* data, size_t size) {
        while (size != 0 && state_ != State::Stopped) {
            if (state_ == State::Header) {
                const size_t take = hold(data, size, plain_pcap::kFileHeader);
                data += take;
                size -= take;
                if (held_.size() < plain_pcap::kFileHeader) return;
                if (!readFormat(held_.data(), held_.size(), format_)) {
                    state_ = State::Stopped;
                    return;
                }
                held_.clear();
                state_ = State::Records;
                continue;
            }
            if (held_.empty()) {
                // Whole records straight from the piece.
                while (size >= plain_pcap::kRecordHeader) {
                    const uint32_t captured = field32(data + 8, format_.swapped);
                    if (captured > format_.mostCaptured) {
                        state_ = State::Stopped;
                        return;
                    }
                    const size_t whole = plain_pcap::kRecordHeader + captured;
                    if (size < whole) break;
                    deliver(data, inInput_);
                    data += whole;
                    size -= whole;
                }
                if (size == 0) return;
            }
            // A record that goes on past this piece.
            size_t need = plain_pcap::kRecordHeader;
            if (held_.size() >= plain_pcap::kRecordHeader) need += field32(held_.data() + 8, format_.swapped);
            const size_t take = hold(data, size, need);
            data += take;
            size -= take;
            if (held_.size() == plain_pcap::kRecordHeader) {
                if (field32(held_.data() + 8, format_.swapped) > format_.mostCaptured) {
                    state_ = State::Stopped;
                    return;
                }
                if (field32(held_.data() + 8, format_.swapped) != 0) continue;
            }
            if (held_.size() == need) {
                deliver(held_.data(), false);
                held_.clear();
            }
        }
    }

    // A whole capture in memory: its packets' bytes stay the input's own.
    void walk(const uint8_t* data, size_t size) {
        inInput_ = true;
        feed(data, size);
        inInput_ = false;
    }

    // Whether the input ended cleanly: after the file header, between records.
    bool complete() const { return state_ == State::Records && held_.empty(); }
    // The packets handed on so far; where the walk stopped, the next is the
    // one it could not read.
    size_t packets() const { return number_; }
    bool heldPartOfRecord() const { return !held_.empty(); }

private:
    static uint16_t field16(const uint8_t* p, bool swapped) {
        return swapped ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
    }
    static uint32_t field32(const uint8_t* p, bool swapped) {
        return swapped ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]}
                       : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | uint32_t{p[0]};
    }
    static bool magic(const uint8_t* data, bool& swapped, bool& nano) {
        const uint32_t value = field32(data, false);
        const uint32_t other = field32(data, true);
        swapped = other == plain_pcap::kMagicMicro || other == plain_pcap::kMagicNano;
        nano = value == plain_pcap::kMagicNano || other == plain_pcap::kMagicNano;
        return swapped || value == plain_pcap::kMagicMicro || value == plain_pcap::kMagicNano;
    }

    // Tops the held bytes up towards `want`; returns how many were taken.
    size_t hold(const uint8_t* data, size_t size, size_t want) {
        const size_t missing = want - held_.size();
        const size_t take = size < missing ? size : missing;
        held_.insert(held_.end(), data, data + take);
        return take;
    }

    void deliver(const uint8_t* record, bool inInput) {
        handler_.plainPacket(packetAt(record, format_, ++number_, inInput));
    }

    Handler& handler_;
    State state_ = State::Header;
    PlainPcapFormat format_;
    bool inInput_ = false;
    size_t number_ = 0;
    std::vector<uint8_t> held_;  // a header or record not yet whole
};

}  // namespace moltmon
