// The AX.25 vocabulary the terminal, the switches and the tools share: the
// modulo-8 control field (frame classes, supervisory and unnumbered kinds,
// poll/final bit, sequence numbers), the layout of an address with its SSID
// byte, and the protocol identifiers. Only values and constexpr helpers, so
// the monitor's hot path and the link layer read the same numbers at no cost.
#pragma once
#include <cstddef>
#include <cstdint>

namespace molt::ax25 {

// --- Control field, modulo 8 ----------------------------------------------
//
// 0b RRRPSSS0 an I frame, 0b RRRPKK01 an S frame, 0b MMMPMM11 a U frame:
// R N(R), S N(S), P the poll/final bit, K the supervisory kind, M the
// unnumbered kind.

constexpr uint8_t kPollFinal = 0x10;

constexpr uint8_t kInformationMask = 0x01;  // clear in an I frame alone
constexpr uint8_t kFrameClassMask = 0x03;
constexpr uint8_t kSupervisoryBits = 0x01;
constexpr uint8_t kUnnumberedBits = 0x03;
constexpr uint8_t kSupervisoryKindMask = 0x0F;  // an S frame less its N(R) and poll/final bit
constexpr int kSequenceModulus = 8;

enum class FrameClass : uint8_t { Information, Supervisory, Unnumbered };

// The supervisory kinds and unnumbered kinds with the poll/final bit clear.
// SREJ, SABME, XID and TEST belong to later versions: named so that text
// about a frame can say what it is, never sent here.
enum class Supervisory : uint8_t { RR = 0x01, RNR = 0x05, REJ = 0x09, SREJ = 0x0D };
enum class Unnumbered : uint8_t {
    UI = 0x03,
    DM = 0x0F,
    SABM = 0x2F,
    DISC = 0x43,
    UA = 0x63,
    SABME = 0x6F,
    FRMR = 0x87,
    XID = 0xAF,
    TEST = 0xE3,
};

constexpr bool isInformation(uint8_t control) { return (control & kInformationMask) == 0; }
constexpr bool isSupervisory(uint8_t control) { return (control & kFrameClassMask) == kSupervisoryBits; }
constexpr bool isUnnumbered(uint8_t control) { return (control & kFrameClassMask) == kUnnumberedBits; }

constexpr FrameClass frameClass(uint8_t control) {
    if (isInformation(control)) return FrameClass::Information;
    return isSupervisory(control) ? FrameClass::Supervisory : FrameClass::Unnumbered;
}

constexpr bool hasPollFinal(uint8_t control) { return (control & kPollFinal) != 0; }
constexpr uint8_t withoutPollFinal(uint8_t control) { return static_cast<uint8_t>(control & ~kPollFinal); }

// Meaningful in an I frame (N(S)) and in I and S frames (N(R)).
constexpr uint8_t sendSequence(uint8_t control) { return static_cast<uint8_t>((control >> 1) & 7); }
constexpr uint8_t receiveSequence(uint8_t control) { return static_cast<uint8_t>((control >> 5) & 7); }

// An S frame's kind bits, to compare with a Supervisory value.
constexpr uint8_t supervisoryBits(uint8_t control) { return static_cast<uint8_t>(control & kSupervisoryKindMask); }

constexpr bool is(uint8_t control, Unnumbered kind) { return withoutPollFinal(control) == static_cast<uint8_t>(kind); }
constexpr bool is(uint8_t control, Supervisory kind) {
    return isSupervisory(control) && supervisoryBits(control) == static_cast<uint8_t>(kind);
}

constexpr uint8_t iControl(int ns, int nr, bool poll) {
    return static_cast<uint8_t>(((nr & 7) << 5) | (poll ? kPollFinal : 0) | ((ns & 7) << 1));
}
constexpr uint8_t sControl(Supervisory kind, int nr, bool pollFinal) {
    return static_cast<uint8_t>(((nr & 7) << 5) | (pollFinal ? kPollFinal : 0) | static_cast<uint8_t>(kind));
}
constexpr uint8_t uControl(Unnumbered kind, bool pollFinal) {
    return static_cast<uint8_t>(static_cast<uint8_t>(kind) | (pollFinal ? kPollFinal : 0));
}

// --- Address field ----------------------------------------------------------
//
// An address is 7 bytes: six callsign characters shifted left by one
// (blank-padded), then the SSID byte 0b CRRSSSSE: C the command/response bit
// (has-been-repeated in a digipeater address), RR the two reserved bits, set
// as is usual, SSSS the SSID, E the extension bit, set on the last address.

constexpr int kAddressSize = 7;
constexpr int kCallsignChars = 6;
constexpr int kSsidByte = 6;  // the SSID byte's offset within an address
constexpr uint8_t kSsidTop = 0x80;
constexpr uint8_t kSsidReserved = 0x60;
constexpr uint8_t kSsidBits = 0x1E;
constexpr uint8_t kSsidExtension = 0x01;
constexpr uint8_t kSsidMax = 15;

constexpr uint8_t shiftedChar(char c) { return static_cast<uint8_t>(static_cast<uint8_t>(c) << 1); }
constexpr char unshiftedChar(uint8_t b) { return static_cast<char>(b >> 1); }
constexpr uint8_t kShiftedBlank = shiftedChar(' ');

constexpr uint8_t ssidOf(uint8_t ssidByte) { return static_cast<uint8_t>((ssidByte & kSsidBits) >> 1); }
constexpr uint8_t ssidField(uint8_t ssid) { return static_cast<uint8_t>((ssid << 1) & kSsidBits); }

// --- Frame sizes ------------------------------------------------------------
//
// A radio frame is sized apart from the monitor record, whose layout the
// host interface fixes: a station may take a longer I field (PACLEN 512 on
// v2.2) than a record can show, and the radio path must carry it whole.

constexpr int kMaxAddressDigipeaters = 8;  // the most an address field can name
constexpr size_t kMaxRadioInfo = 512;     // the longest information field carried
// Destination, source and eight digipeaters, a two-byte control (modulo
// 128), the PID and the longest information field.
constexpr size_t kMaxRadioFrame =
    static_cast<size_t>((2 + kMaxAddressDigipeaters) * kAddressSize) + 2 + 1 + kMaxRadioInfo;

// --- Protocol identifiers ---------------------------------------------------

constexpr uint8_t kPidNoLayer3 = 0xF0;
constexpr uint8_t kPidNetRom = 0xCF;
constexpr uint8_t kPidIp = 0xCC;

}  // namespace molt::ax25
