// Taking frames apart for the data link, and building the link's own.
#include "switch/link/link_frame.h"

namespace kvx::ax25 {
namespace {

namespace vocabulary = molt::ax25;

FrameKind unnumberedKind(uint8_t control) {
    switch (vocabulary::withoutPollFinal(control)) {
        case static_cast<uint8_t>(Unnumbered::SABM): return FrameKind::SABM;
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
        default: return FrameKind::Unknown;  // SREJ and the rest belong to later versions
    }
}

// Version 1 frames carry no role; these kinds are commands by nature.
bool commandByKind(FrameKind kind) {
    switch (kind) {
        case FrameKind::I:
        case FrameKind::SABM:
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
    FrameBuilder b(out, capacity);
    b.addresses(address.remote, address.local, role, address.path.calls, address.path.count);
    b.control(control);
    if (withPid) b.pid(kPidNoLayer3);
    if (infoLength != 0) b.bytes(info, infoLength);
    return b.overflowed() ? 0 : b.size();
}

UnlinkedAnswer answerWithoutLink(const ParsedFrame& frame) {
    UnlinkedAnswer a;
    if (!frame.command) return a;
    switch (frame.kind) {
        case FrameKind::SABM:
        case FrameKind::DISC:
            a.answer = true;
            a.control = uControl(Unnumbered::DM, frame.pollFinal);
            return a;
        case FrameKind::Unknown:
            a.answer = true;
            a.control = uControl(Unnumbered::FRMR, frame.pollFinal);
            frmrInfo(frame, 0, 0, frmr::kInvalidControl, a.info);
            a.infoLength = 3;
            return a;
        case FrameKind::I:
        case FrameKind::RR:
        case FrameKind::RNR:
        case FrameKind::REJ:
            if (!frame.pollFinal) return a;
            a.answer = true;
            a.control = uControl(Unnumbered::DM, true);
            return a;
        default: return a;
    }
}

void frmrInfo(const ParsedFrame& rejected, uint8_t vr, uint8_t vs, uint8_t reasons, uint8_t out[3]) {
    out[0] = rejected.control;
    // The second byte is laid out as an I frame's control byte, the response
    // flag where the poll/final bit would be.
    out[1] = iControl(vs, vr, !rejected.command);
    out[2] = reasons;
}

}  // namespace kvx::ax25
