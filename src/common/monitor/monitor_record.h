// The MonitorRecord the switch delivers for each frame it hears or sends:
// byte offsets of its fields, and how a record is built around an AX.25
// frame, for everything that makes records (the simulated switch, the
// offline decoder, tests).
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/ax25/ax25_vocabulary.h"
#include "common/format/byte_order.h"

namespace molt {

constexpr int kMonitorFetchSize = 350;  // the buffer handed to FetchMonitorFrame
constexpr int kMonitorCopySize = 340;   // what the monitor copies and ever reads

namespace record {
constexpr int kPort = 2;         // bits 0-6 the radio port, bit 7 set: sent by this station
constexpr int kLength = 3;       // 16-bit little-endian: 5 + frame length
constexpr int kFrame = 5;        // the AX.25 frame begins here
constexpr int kDestination = 5;
constexpr int kSource = 12;
constexpr int kDigipeaters = 19;
constexpr int kTickStamp = 336;  // 16-bit little-endian
// The frame must end before the tick stamp.
constexpr int kMaxFrameLength = kTickStamp - kFrame;
constexpr int kMaxDigipeaters = 7;
}  // namespace record

// The monitor's names for the address field's layout.
namespace address {
constexpr int kSize = ax25::kAddressSize;
constexpr int kSsid = ax25::kSsidByte;
constexpr uint8_t kExtensionBit = ax25::kSsidExtension;  // last address of the address field
constexpr uint8_t kTopBit = ax25::kSsidTop;              // C/R in destination and source, H in a digipeater
}  // namespace address

constexpr uint8_t kPortSentBit = 0x80;
constexpr uint8_t kPortNumberMask = 0x7F;

// The monitor's address-end search over an AX.25 frame: the first of the
// source and the seven digipeater addresses whose extension bit is set ends
// the field, and the addresses before it are the digipeater count (0 to 7).
// -1 when none of the eight has it: a frame of more digipeaters, or one
// whose address field has no end, is not shown. The destination's bit is
// not examined. Bytes at or past `available` read as zero, as the zeros past
// a frame in a record do.
inline int monitorDigipeaterCount(const uint8_t* frame, size_t available) {
    constexpr size_t kFirstCheck = record::kSource - record::kFrame + address::kSsid;
    constexpr size_t kLastCheck = kFirstCheck + address::kSize * record::kMaxDigipeaters;
    // The eight bits gathered and the first set one taken: no branch on
    // the path's length, which varies from frame to frame.
    unsigned ends = 0;
    if (available > kLastCheck) {
        for (int k = 0; k <= record::kMaxDigipeaters; ++k)
            ends |= static_cast<unsigned>(frame[kFirstCheck + static_cast<size_t>(address::kSize * k)] &
                                          address::kExtensionBit)
                    << k;
    } else {
        for (int k = 0; k <= record::kMaxDigipeaters; ++k) {
            const size_t at = kFirstCheck + static_cast<size_t>(address::kSize * k);
            if (at < available) ends |= static_cast<unsigned>(frame[at] & address::kExtensionBit) << k;
        }
    }
    return ends == 0 ? -1 : std::countr_zero(ends);
}

// The control byte of the frame in a record of `available` bytes, or -1
// where the monitor would find no end to its address field.
inline int monitorControlByte(const uint8_t* record, size_t available) {
    if (available <= static_cast<size_t>(record::kFrame)) return -1;
    const int digipeaters = monitorDigipeaterCount(record + record::kFrame, available - record::kFrame);
    if (digipeaters < 0) return -1;
    const size_t at = static_cast<size_t>(record::kDigipeaters + address::kSize * digipeaters);
    return at < available ? record[at] : -1;
}

// Puts one frame into a record that is filled again and again in place (the
// monitor's own work copy): the port, length, frame and tick stamp, and
// zeros over whatever the frame placed before left past this one's end, so
// the record reads as a freshly zeroed one. `frameEnd` is where the frame
// placed before ended (record::kFrame for a zeroed record) and is moved on.
// False, and the record untouched, when the frame does not fit.
inline bool placeMonitorFrame(uint8_t* record, size_t& frameEnd, uint8_t portByte, const uint8_t* frame,
                              size_t frameLength, uint16_t tickStamp) {
    if (frameLength > static_cast<size_t>(record::kMaxFrameLength)) return false;
    record[record::kPort] = portByte;
    const size_t length = frameLength + record::kFrame;
    writeLittle16(record + record::kLength, static_cast<uint16_t>(length));
    // Sixteen bytes at a time, the last block overlapping the one before:
    // the lengths vary from frame to frame.
    uint8_t* const to = record + record::kFrame;
    if (frameLength >= 16) {
        for (size_t i = 0; i + 16 <= frameLength; i += 16) std::memcpy(to + i, frame + i, 16);
        std::memcpy(to + frameLength - 16, frame + frameLength - 16, 16);
    } else if (frameLength != 0) {
        std::memcpy(to, frame, frameLength);
    }
    if (frameEnd >= length + 16) {
        static constexpr uint8_t kZeros[16] = {};
        for (size_t at = length; at + 16 <= frameEnd; at += 16) std::memcpy(record + at, kZeros, 16);
        std::memcpy(record + frameEnd - 16, kZeros, 16);
    } else if (frameEnd > length) {
        std::memset(record + length, 0, frameEnd - length);
    }
    frameEnd = length;
    writeLittle16(record + record::kTickStamp, tickStamp);
    return true;
}

// Fills a whole fetch-sized record for one frame; bytes after the frame are
// zero. False, and the record untouched, when the frame does not fit.
inline bool fillMonitorRecord(uint8_t (&out)[kMonitorFetchSize], uint8_t portByte, const uint8_t* frame,
                              size_t frameLength, uint16_t tickStamp) {
    if (frameLength > static_cast<size_t>(record::kMaxFrameLength)) return false;
    std::memset(out, 0, sizeof out);
    size_t frameEnd = record::kFrame;
    return placeMonitorFrame(out, frameEnd, portByte, frame, frameLength, tickStamp);
}

}  // namespace molt
