// Taking frames apart for the data link, and building the link's own.
#include "switch/link/link_frame.h"

namespace kvx::ax25 {
namespace {

namespace vocabulary = molt::ax25;

FrameKind unnumberedKind(uint8_t control) {
    switch (vocabulary::withoutPollFinal(control)) {
        case static_cast<uint8_t>(Unnumbered::SABM): return FrameKind::SABM;
        case static_cast<uint8_t>(Unnumbered::SABME): return FrameKind::SABME;
        case static_cast<uint8_t>(Unnumbered::XID): return FrameKind::XID;
        case static_cast<uint8_t>(Unnumbered::DISC): return FrameKind::DISC;
        case static_cast<uint8_t>(Unnumbered::DM): return FrameKind::DM;
        case static_cast<uint8_t>(Unnumbered::UA): return FrameKind::UA;
        case static_cast<uint8_t>(Unnumbered::FRMR): return FrameKind::FRMR;
        case static_cast<uint8_t>(Unnumbered::UI): return FrameKind::UI;
        default: return FrameKind::Unknown;
    }
}

FrameKind supervisoryKind(uint8_t control) {
    switch (vocabulary::supervisoryBits(control)) {
        case static_cast<uint8_t>(Supervisory::RR): return FrameKind::RR;
        case static_cast<uint8_t>(Supervisory::RNR): return FrameKind::RNR;
        case static_cast<uint8_t>(Supervisory::REJ): return FrameKind::REJ;
        default: return FrameKind::SREJ;
    }
}

// Version 1 frames carry no role; these kinds are commands by nature.
bool commandByKind(FrameKind kind) {
    switch (kind) {
        case FrameKind::I:
        case FrameKind::SABM:
        case FrameKind::SABME:
        case FrameKind::DISC:
        case FrameKind::UI:
        case FrameKind::Unknown: return true;
        default: return false;
    }
}

}  // namespace

bool operator==(const LinkPath& a, const LinkPath& b) {
    if (a.count != b.count) return false;
    for (int i = 0; i < a.count; ++i)
        if (!(a.calls[i] == b.calls[i])) return false;
    return true;
}

bool parseFrame(const uint8_t* frame, size_t length, ParsedFrame& out) {
    if (length < 2 * static_cast<size_t>(kAddressSize) + 1) return false;
    ParsedFrame f;
    if ((frame[kAddressSize - 1] & kSsidExtension) != 0) return false;  // a destination alone
    if (!decodeAddress(frame, f.destination) || !decodeAddress(frame + kAddressSize, f.source)) return false;
    size_t at = 2 * kAddressSize;
    bool ended = (frame[at - 1] & kSsidExtension) != 0;
    while (!ended) {
        if (f.digipeaterCount == kMaxPath || at + kAddressSize > length) return false;
        const uint8_t* a = frame + at;
        if (!decodeAddress(a, f.digipeaters[f.digipeaterCount])) return false;
        f.repeated[f.digipeaterCount] = (a[kAddressSize - 1] & kSsidTop) != 0;
        ++f.digipeaterCount;
        at += kAddressSize;
        ended = (a[kAddressSize - 1] & kSsidExtension) != 0;
    }
    if (at >= length) return false;  // no control byte

    const uint8_t c = frame[at++];
    f.control = c;
    f.afterControl = frame + at;
    f.afterControlLength = length - at;
    f.pollFinal = vocabulary::hasPollFinal(c);
    switch (vocabulary::frameClass(c)) {
        case vocabulary::FrameClass::Information:
            f.kind = FrameKind::I;
            f.ns = vocabulary::sendSequence(c);
            f.nr = vocabulary::receiveSequence(c);
            break;
        case vocabulary::FrameClass::Supervisory:
            f.kind = supervisoryKind(c);
            f.nr = vocabulary::receiveSequence(c);
            break;
        case vocabulary::FrameClass::Unnumbered: f.kind = unnumberedKind(c); break;
    }
    if ((f.kind == FrameKind::I || f.kind == FrameKind::UI) && at < length) {
        f.hasPid = true;
        f.pid = frame[at++];
    }
    f.info = frame + at;
    f.infoLength = length - at;

    const bool destinationC = (frame[kAddressSize - 1] & kSsidTop) != 0;
    const bool sourceC = (frame[2 * kAddressSize - 1] & kSsidTop) != 0;
    f.command = destinationC != sourceC ? destinationC : commandByKind(f.kind);
    out = f;
    return true;
}

bool readExtended(ParsedFrame& f) {
    if (f.kind != FrameKind::I && vocabulary::frameClass(f.control) != vocabulary::FrameClass::Supervisory) return true;
    if (f.extended) return true;
    if (f.afterControlLength == 0) return false;
    const uint8_t c2 = f.afterControl[0];
    const uint8_t* rest = f.afterControl + 1;
    size_t restLength = f.afterControlLength - 1;
    f.extended = true;
    f.control2 = c2;
    f.pollFinal = (c2 & 1) != 0;
    f.nr = static_cast<uint8_t>(c2 >> 1);
    f.hasPid = false;
    if (f.kind == FrameKind::I) {
        f.ns = static_cast<uint8_t>(f.control >> 1);
        if (restLength > 0) {
            f.hasPid = true;
            f.pid = rest[0];
            ++rest;
            --restLength;
        }
    } else {
        f.ns = 0;
        // An S frame's first byte holds its kind alone; bits above it are not one of ours.
        if ((f.control & 0xF0) != 0) f.kind = FrameKind::Unknown;
    }
    f.info = rest;
    f.infoLength = restLength;
    return true;
}

bool pathDone(const ParsedFrame& frame) {
    for (int i = 0; i < frame.digipeaterCount; ++i)
        if (!frame.repeated[i]) return false;
    return true;
}

LinkPath returnPath(const ParsedFrame& frame) {
    LinkPath path;
    path.count = frame.digipeaterCount;
    for (int i = 0; i < frame.digipeaterCount; ++i) path.calls[i] = frame.digipeaters[frame.digipeaterCount - 1 - i];
    return path;
}

size_t buildLinkFrame(uint8_t* out, size_t capacity, const LinkAddress& address, Role role, uint8_t control,
                      const uint8_t* info, size_t infoLength, bool withPid) {
    return buildLinkFrame(out, capacity, address, role, &control, 1, info, infoLength, withPid);
}

size_t buildLinkFrame(uint8_t* out, size_t capacity, const LinkAddress& address, Role role, const uint8_t* control,
                      size_t controlLength, const uint8_t* info, size_t infoLength, bool withPid) {
    FrameBuilder b(out, capacity);
    b.addresses(address.remote, address.local, role, address.path.calls, address.path.count);
    b.bytes(control, controlLength);
    if (withPid) b.pid(kPidNoLayer3);
    if (infoLength != 0) b.bytes(info, infoLength);
    return b.overflowed() ? 0 : b.size();
}

UnlinkedAnswer answerWithoutLink(const ParsedFrame& frame) {
    UnlinkedAnswer a;
    if (!frame.command) return a;
    switch (frame.kind) {
        case FrameKind::SABM:
        case FrameKind::SABME:
        case FrameKind::DISC:
            a.answer = true;
            a.control = uControl(Unnumbered::DM, frame.pollFinal);
            return a;
        case FrameKind::Unknown:
        case FrameKind::XID:
            a.answer = true;
            a.control = uControl(Unnumbered::FRMR, frame.pollFinal);
            a.infoLength = frmrInfo(frame, 0, 0, frmr::kInvalidControl, a.info);
            return a;
        case FrameKind::I:
        case FrameKind::RR:
        case FrameKind::RNR:
        case FrameKind::REJ:
        case FrameKind::SREJ:
            if (!frame.pollFinal) return a;
            a.answer = true;
            a.control = uControl(Unnumbered::DM, true);
            return a;
        default: return a;
    }
}

size_t frmrInfo(const ParsedFrame& rejected, uint8_t vr, uint8_t vs, uint8_t reasons, uint8_t out[5]) {
    if (rejected.extended) {
        out[0] = rejected.control;
        out[1] = rejected.control2;
        out[2] = static_cast<uint8_t>((vs & 0x7F) << 1);
        out[3] = static_cast<uint8_t>(((vr & 0x7F) << 1) | (rejected.command ? 0 : 1));
        out[4] = reasons;
        return 5;
    }
    out[0] = rejected.control;
    // The second byte is laid out as an I frame's control byte, the response
    // flag where the poll/final bit would be.
    out[1] = iControl(vs, vr, !rejected.command);
    out[2] = reasons;
    return 3;
}

}  // namespace kvx::ax25
