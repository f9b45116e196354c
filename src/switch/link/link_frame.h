// AX.25 frames as the data link reads and writes them: the address field
// taken apart into destination, source and digipeater path, the command or
// response role from the two C bits, the control field decoded into its
// kind, N(S), N(R) and poll/final bit (modulo 8 as read from the air; a
// modulo-128 link reads its I and S frames again with their two-byte
// control field), and the frames a link sends built with its own addresses. A frame that cannot be read this way (too
// short, an address field with no end, more than seven digipeaters, a
// callsign that is not one) is refused whole, so nothing downstream ever
// sees half a frame.
#pragma once
#include <cstddef>
#include <cstdint>

#include "switch/link/callsign.h"
#include "switch/link/frame_builder.h"

namespace kvx::ax25 {

constexpr int kMaxPath = 7;            // digipeaters a link can use, as a monitor record shows them
constexpr size_t kMaxInfo = molt::ax25::kMaxRadioInfo;  // N1: the longest information field a link takes or sends
// What a link offers and takes from a far station that has not said otherwise.
constexpr size_t kDefaultN1 = 256;
constexpr size_t kMaxLinkFrame = (2 + kMaxPath) * kAddressSize + 3 + kMaxInfo;

// The digipeaters of a link, in the order its frames name them.
struct LinkPath {
    Callsign calls[kMaxPath];
    int count = 0;
    friend bool operator==(const LinkPath& a, const LinkPath& b);
};

// Who a link is between: this station, the far one, and the way there.
struct LinkAddress {
    Callsign local;
    Callsign remote;
    LinkPath path;
};

enum class FrameKind : uint8_t { I, RR, RNR, REJ, SREJ, SABM, SABME, DISC, DM, UA, FRMR, UI, XID, Unknown };

struct ParsedFrame {
    Callsign destination;
    Callsign source;
    Callsign digipeaters[kMaxPath];
    bool repeated[kMaxPath] = {};
    int digipeaterCount = 0;
    // Version 2 marks commands with the destination's C bit and responses
    // with the source's; both bits alike is version 1, where the kind of
    // frame tells which it is.
    bool command = true;
    uint8_t control = 0;   // the first control byte
    uint8_t control2 = 0;  // the second, in a frame read as modulo 128
    bool extended = false; // read as modulo 128
    FrameKind kind = FrameKind::Unknown;
    uint8_t ns = 0, nr = 0;
    bool pollFinal = false;
    bool hasPid = false;
    uint8_t pid = 0;
    const uint8_t* info = nullptr;  // into the bytes parsed
    size_t infoLength = 0;          // after the control (and PID when there is one)
    // The bytes after the first control byte, for reading the frame again.
    const uint8_t* afterControl = nullptr;
    size_t afterControlLength = 0;
};

// False when the address field or the control byte cannot be read.
bool parseFrame(const uint8_t* frame, size_t length, ParsedFrame& out);

// Reads an I or S frame again as modulo 128: 7-bit numbers and the
// poll/final bit in a second control byte. False when that byte is missing
// (the frame is then not one of this link's). Other frames are left as read.
bool readExtended(ParsedFrame& frame);

// True when every digipeater has repeated the frame: only then has it
// reached the station it is addressed to by way of its path.
bool pathDone(const ParsedFrame& frame);

// The path back to the sender: the digipeaters in reverse order.
LinkPath returnPath(const ParsedFrame& frame);

// One frame of a link, from `address.local` to `address.remote` along the
// path. Returns its length (0 when it does not fit `capacity`).
size_t buildLinkFrame(uint8_t* out, size_t capacity, const LinkAddress& address, Role role, uint8_t control,
                      const uint8_t* info = nullptr, size_t infoLength = 0, bool withPid = false);
// The same with a control field of `controlLength` bytes (two in modulo 128).
size_t buildLinkFrame(uint8_t* out, size_t capacity, const LinkAddress& address, Role role, const uint8_t* control,
                      size_t controlLength, const uint8_t* info, size_t infoLength, bool withPid);

// Control fields of modulo 128: N(S) and N(R) of 7 bits, poll/final in the
// second byte.
inline void iControl128(uint8_t ns, uint8_t nr, bool poll, uint8_t out[2]) {
    out[0] = static_cast<uint8_t>((ns & 0x7F) << 1);
    out[1] = static_cast<uint8_t>(((nr & 0x7F) << 1) | (poll ? 1 : 0));
}
inline void sControl128(Supervisory kind, uint8_t nr, bool pollFinal, uint8_t out[2]) {
    out[0] = static_cast<uint8_t>(kind);
    out[1] = static_cast<uint8_t>(((nr & 0x7F) << 1) | (pollFinal ? 1 : 0));
}

// What a station says to a frame addressed to it when it has no link with
// the sender: DM to DISC and to any other command that polls, FRMR to a
// command it does not know (XID, TEST), nothing otherwise. SABM and SABME
// are for the caller to accept or refuse; this answers them with DM (busy).
struct UnlinkedAnswer {
    bool answer = false;
    uint8_t control = 0;
    uint8_t info[5] = {};
    size_t infoLength = 0;
};
UnlinkedAnswer answerWithoutLink(const ParsedFrame& frame);

// The information of an FRMR: in modulo 8 three bytes (the rejected control
// byte; V(R), whether the rejected frame was a response, V(S); the
// reasons), in modulo 128 five (the rejected control field of two bytes;
// V(S); V(R) with the response flag; the reasons). Returns the length.
namespace frmr {
constexpr uint8_t kInvalidControl = 0x01;  // W
constexpr uint8_t kInfoNotAllowed = 0x02;  // X (with W)
constexpr uint8_t kInfoTooLong = 0x04;     // Y
constexpr uint8_t kInvalidNr = 0x08;       // Z
}  // namespace frmr
size_t frmrInfo(const ParsedFrame& rejected, uint8_t vr, uint8_t vs, uint8_t reasons, uint8_t out[5]);

}  // namespace kvx::ax25
