// Classic pcap captures of AX.25: link type 3 (the frame alone) and 202 (the
// frame behind a KISS command byte). Either byte order, microsecond or
// nanosecond stamps. Each record's stamp becomes the frame's time of day in
// UTC, so that a capture decodes to the same text wherever it is read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "capture.h"
#include "capture_clock.h"

namespace moltmon {

namespace pcap {
constexpr uint32_t kMagicMicro = 0xA1B2C3D4;
constexpr uint32_t kMagicNano = 0xA1B23C4D;
// Its bytes read the same in both directions, so read can compare it without swapping.
constexpr uint32_t kMagicNg = 0x0A0D0D0A;  // pcapng's section header block
constexpr size_t kFileHeader = 24;
constexpr size_t kRecordHeader = 16;
constexpr uint32_t kLinkAx25 = 3;
constexpr uint32_t kLinkAx25Kiss = 202;

// Puts the bytes together by shifts, so the result depends neither on the host's byte order nor on
// the alignment of p, which points anywhere in the input.
inline uint32_t little32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint32_t swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}
// Tries both orders: a file that starts with D4 C3 B2 A1 matches directly, one that starts with A1
// B2 C3 D4 matches after the swap.
inline bool isMagic(uint32_t v) {
    return v == kMagicMicro || v == kMagicNano || swap32(v) == kMagicMicro || swap32(v) == kMagicNano;
}
}  // namespace pcap

class PcapReader {
public:
    explicit PcapReader(CaptureHandler& handler) : handler_(handler) {}

    // False, with the reason, when the file header is not one this reads;
    // malformed records are reported to the handler instead.
    bool read(const uint8_t* data, size_t size, std::string& error) {
        if (size < pcap::kFileHeader) {
            error = "pcap file header cut short";
            return false;
        }
        const uint32_t magic = pcap::little32(data);
        if (magic == pcap::kMagicNg) {
            error = "pcapng is not read; save the capture as classic pcap";
            return false;
        }
        if (!pcap::isMagic(magic)) {
            error = "not a pcap file";
            return false;
        }
        // Set when the magic matched only in swapped form. It must be known before the first call
        // of word, which uses it for the link type and every record header.
        swapped_ = magic != pcap::kMagicMicro && magic != pcap::kMagicNano;
        const uint32_t native = swapped_ ? pcap::swap32(magic) : magic;
        // Divides a stamp's fraction down to microseconds: a nanosecond file's 123456789 becomes
        // 123456, a microsecond file's value is divided by 1 and stays.
        fractionPerMicro_ = native == pcap::kMagicNano ? 1000 : 1;
        const uint32_t link = word(data + 20);
        if (link != pcap::kLinkAx25 && link != pcap::kLinkAx25Kiss) {
            error = "pcap link type " + std::to_string(link) + " is not AX.25 (3) or AX.25 with KISS (202)";
            return false;
        }
        kiss_ = link == pcap::kLinkAx25Kiss;

        size_t at = pcap::kFileHeader;
        while (at < size) {
            if (size - at < pcap::kRecordHeader) {
                handler_.skipped({"byte", at}, "pcap record header cut short");
                return true;
            }
            const uint8_t* header = data + at;
            const uint32_t seconds = word(header);
            const uint32_t fraction = word(header + 4);
            const uint32_t captured = word(header + 8);
            const uint32_t original = word(header + 12);
            // The check above guarantees at least 16 bytes, so the subtraction cannot wrap, and a
            // huge length is caught before it is added to at. Without the full record the start of
            // the next one is unknown, so reading ends here.
            if (captured > size - at - pcap::kRecordHeader) {
                handler_.skipped({"byte", at}, "pcap record of " + std::to_string(captured) + " bytes cut short at " +
                                                   std::to_string(size - at - pcap::kRecordHeader));
                return true;
            }
            // The capture kept only part of this frame. Its length in the file is still right, so
            // the loop steps over it and goes on with the next record.
            if (captured < original) {
                handler_.skipped({"byte", at}, "frame cut to " + std::to_string(captured) + " of " +
                                                   std::to_string(original) + " bytes by the capture");
            } else {
                frame(data + at + pcap::kRecordHeader, captured, seconds, fraction / fractionPerMicro_, at);
            }
            at += pcap::kRecordHeader + captured;
        }
        return true;
    }

private:
    uint32_t word(const uint8_t* p) const {
        const uint32_t v = pcap::little32(p);
        return swapped_ ? pcap::swap32(v) : v;
    }

    void frame(const uint8_t* bytes, size_t length, uint32_t seconds, uint32_t micros, size_t at) {
        CapturedFrame f;
        if (kiss_) {
            if (length == 0) {
                handler_.skipped({"byte", at}, "pcap record without its KISS byte");
                return;
            }
            // Leaves without calling skipped, so these records neither print a message nor change
            // the exit status.
            if ((bytes[0] & 0x0F) != 0) return;  // a KISS parameter frame
            // The high four bits count ports from 0, the monitor from 1: a command byte of 0x20
            // gives port 3. Without KISS the port is not set here.
            f.port = static_cast<uint8_t>((bytes[0] >> 4) + 1);
            ++bytes;
            --length;
        }
        // Points into the caller's buffer without copying, so that buffer must stay valid while
        // the handler uses the frame.
        f.bytes = bytes;
        f.length = length;
        f.hasTime = true;
        // The remainder drops the date and leaves the time of day: 90061 seconds become 3661,
        // which is 01:01:01.
        f.ticks = ticksAtTimeOfDay(seconds % kSecondsPerDay, micros);
        handler_.frame(f, {"byte", at});
    }

    CaptureHandler& handler_;
    bool swapped_ = false;
    bool kiss_ = false;
    uint32_t fractionPerMicro_ = 1;
};

}  // namespace moltmon
