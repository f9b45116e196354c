// Information transfer: I and S frames heard on a link that is up, what
// they acknowledge, the frames held out of order until a selective reject
// fills the gap, the acknowledgement of a burst, and how queued bytes become
// I frames on the air with T1 timed for them.
#include <algorithm>

#include "switch/link/link.h"

namespace kvx::ax25 {
namespace {

// Flags and FCS around each frame on the air, besides its bytes.
constexpr size_t kFramingBytes = 4;
constexpr uint8_t kPidSegment = 0x08;
constexpr uint8_t kFirstSegment = 0x80;
constexpr uint32_t kBurstMarginMs = 100;

// The bits HDLC adds to a frame: a 0 after each five 1s in a row, so that
// no flag appears inside it. Text adds none; a frame of random bytes some
// 1.6 %, which a window of 63 frames of 512 bytes at 1200 bit/s makes
// 3.5 s of air that T1 must not count as the far station's silence.
uint64_t stuffedBits(const uint8_t* frame, size_t length) {
    uint64_t added = 0;
    int ones = 0;
    for (size_t i = 0; i < length; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            if ((frame[i] >> bit) & 1) {
                if (++ones == 5) {
                    ++added;
                    ones = 0;
                }
            } else {
                ones = 0;
            }
        }
    }
    return added;
}

}  // namespace

// ---- what comes in ----

void Link::onInformation(const ParsedFrame& f, uint64_t now) {
    if (!f.hasPid) return rejectFrame(f, frmr::kInvalidControl, now);
    if (f.infoLength > kMaxInfo) return rejectFrame(f, frmr::kInfoTooLong, now);
    if (!validNr(f.nr)) return rejectFrame(f, frmr::kInvalidNr, now);
    if (state_ == LinkState::Connected) {
        checkAcknowledged(f.nr, now);
    } else {
        acknowledge(f.nr);
        leaveRecoveryIfAllAcknowledged(now);
    }

    if (ownBusy_) {
        // Not taken: the far station sends it again once we are ready.
        if (f.pollFinal) {
            sendReceiveReady(false, true);
            acknowledgementSent();
        }
    } else if (f.ns == vr_) {
        inSequence(f, now);
    } else {
        outOfSequence(f);
    }
    pump(now);
}

void Link::inSequence(const ParsedFrame& f, uint64_t now) {
    progress_ = true;
    const bool gapOpen = heldCount_ > 0 || rejectSent_;
    asked_[vr_] = false;
    vr_ = next(vr_);
    rejectSent_ = false;
    const uint8_t* data = nullptr;
    const size_t length = payloadOf(f, data);
    if (length != 0) deliver(data, length);
    deliverHeld();
    ++unackedIn_;
    if (f.pollFinal || (gapOpen && heldCount_ == 0)) {
        // A poll, or the gap is closed: the sender learns at once.
        sendReceiveReady(false, f.pollFinal);
        acknowledgementSent();
    } else if (negotiated_ && unackedIn_ >= window()) {
        // All the far station may send before it waits.
        sendReceiveReady(false, false);
        acknowledgementSent();
    } else {
        scheduleAcknowledgement(f.infoLength, now);
    }
}

void Link::outOfSequence(const ParsedFrame& f) {
    const int ahead = (f.ns - vr_) & mask();
    if (srej_) {
        const int room = negotiated_ ? window() : kMaxWindow / 2;
        if (ahead < room) {
            if (!isHeld_[f.ns]) {
                Segment& s = held_[f.ns];
                const uint8_t* data = nullptr;
                const size_t length = payloadOf(f, data);
                std::copy(data, data + length, s.bytes);
                s.length = static_cast<uint16_t>(length);
                isHeld_[f.ns] = true;
                ++heldCount_;
            }
            // One SREJ for each frame missing before it, each asked once.
            for (uint8_t n = vr_; n != f.ns; n = next(n)) {
                if (isHeld_[n] || asked_[n]) continue;
                asked_[n] = true;
                sendSupervisory(Supervisory::SREJ, false, false, n);
            }
        }
        // Otherwise a copy of what was delivered already: passed over.
        if (f.pollFinal) {
            sendReceiveReady(false, true);
            acknowledgementSent();
        }
        return;
    }
    // Modulo 128 tells a frame far ahead from a late copy of one already taken.
    if (!rejectSent_ && (!extended_ || ahead <= kMaxWindow / 2)) {
        rejectSent_ = true;
        sendSupervisory(Supervisory::REJ, false, f.pollFinal);
        acknowledgementSent();
    } else if (f.pollFinal) {
        sendReceiveReady(false, true);
        acknowledgementSent();
    }
}

// The bytes an I frame carries for the stream. A v2.2 station cuts a
// message longer than N1 into segments (PID 08): each begins with a byte
// saying how many follow, the first also with the message's own PID. The
// stream is the segments' bytes in order.
size_t Link::payloadOf(const ParsedFrame& f, const uint8_t*& data) const {
    data = f.info;
    size_t length = f.infoLength;
    if (f.pid == kPidSegment && length > 0) {
        const size_t header = (data[0] & kFirstSegment) != 0 ? 2 : 1;
        const size_t skip = std::min(header, length);
        data += skip;
        length -= skip;
    }
    return length;
}

// The acknowledgement waits while the burst goes on: T2, and at least the
// time the next frame of that length takes on the air (with a margin for
// the TNC's hand-over), restarted by each frame of the burst.
void Link::scheduleAcknowledgement(size_t infoLength, uint64_t now) {
    ackPending_ = true;
    const size_t frameLength = infoLength + 2 * kAddressSize + 3 + static_cast<size_t>(address_.path.count) * kAddressSize;
    const uint32_t air = airMs(frameLength);
    t2_.start(now, air == 0 ? settings_.t2Ms : std::max(settings_.t2Ms, air + kBurstMarginMs));
}

// What was held behind the gap follows it, in order, for as long as the
// owner takes it.
void Link::deliverHeld() {
    while (isHeld_[vr_] && !ownBusy_) {
        Segment& s = held_[vr_];
        isHeld_[vr_] = false;
        asked_[vr_] = false;
        --heldCount_;
        vr_ = next(vr_);
        if (s.length != 0) deliver(s.bytes, s.length);
    }
}

void Link::deliver(const uint8_t* data, size_t length) {
    bytesReceived_ += length;
    sink_.linkReceived(*this, data, length);
}

void Link::onSupervisory(const ParsedFrame& f, uint64_t now) {
    if (f.infoLength != 0) return rejectFrame(f, frmr::kInvalidControl | frmr::kInfoNotAllowed, now);
    if (!validNr(f.nr)) return rejectFrame(f, frmr::kInvalidNr, now);
    peerBusy_ = f.kind == FrameKind::RNR;
    if (f.command && f.pollFinal) {
        sendReceiveReady(false, true);
        acknowledgementSent();
    }

    if (state_ == LinkState::Connected) {
        checkAcknowledged(f.nr, now);
        if (f.kind == FrameKind::REJ && vs_ != va_) {
            // Everything from N(R) on again, starting now.
            t1_.stop();
            vs_ = va_;
        } else if (f.kind == FrameKind::RR) {
            resendTheFirstIfHeard(now);
        }
    } else if (!f.command && f.pollFinal) {
        // The answer to our poll: where the far station stands.
        t1_.stop();
        acknowledge(f.nr);
        state_ = LinkState::Connected;
        rc_ = 0;
        vs_ = va_;
        if (peerBusy_)
            startT1(now, rtt_.t1(), false);  // ask again later, for as long as it is busy
        else if (stored_ == 0 && queueSize_ == 0)
            t3_.start(now, settings_.t3Ms);
    } else {
        acknowledge(f.nr);
        if (!peerBusy_) leaveRecoveryIfAllAcknowledged(now);
    }
    pump(now);
}

// An RR whose N(R) stops short of what we sent, from a far station that
// takes SREJ, begun after our window was off the air: the frame N(R) was
// lost (or the SREJ asking for it was), and nothing else will say so before
// T1 runs out and a poll goes. It goes again at once, alone, as an SREJ
// would have it; a far station holding the frames behind it then has the
// whole window. An RR begun while our window was still going out (a far
// station that can send while it hears us) may be followed by an SREJ for
// the same frame, and is left to it; once a copy is on its way, the next RR
// waits for it too.
void Link::resendTheFirstIfHeard(uint64_t now) {
    if (!srej_ || peerBusy_ || vs_ == va_ || stored_ == 0) return;
    const size_t heardLength =
        (2 + static_cast<size_t>(address_.path.count)) * kAddressSize + (extended_ ? 2 : 1);
    const uint64_t begun = now - std::min<uint64_t>(now, airMs(heardLength));
    if (windowOffAir_ > begun || segment(0).offAir > begun) return;
    resendOne(0, now);
}

// SREJ asks for the one frame N(R); with F=1 it also acknowledges those
// before it. Without F it acknowledges nothing: a far station that lost
// several frames sends one SREJ for each, and the later ones must not let
// go of the earlier frames still asked for.
void Link::onSelectiveReject(const ParsedFrame& f, uint64_t now) {
    if (f.infoLength != 0) return rejectFrame(f, frmr::kInvalidControl | frmr::kInfoNotAllowed, now);
    if (!validNr(f.nr)) return rejectFrame(f, frmr::kInvalidNr, now);
    peerBusy_ = false;
    // With F it is the answer to our poll: the far station has said where
    // it stands, so the frames behind the one it asks for may go at once
    // instead of waiting for T1 (the frames it holds need not go again).
    const bool answer = f.pollFinal && !f.command && state_ == LinkState::TimerRecovery;
    if (f.pollFinal) acknowledge(f.nr);
    if (answer) {
        t1_.stop();
        state_ = LinkState::Connected;
        rc_ = 0;
    }
    const int offset = (f.nr - va_) & mask();
    if (offset < outstanding() && offset < stored_) {
        // A copy still waiting for the air (sent again on an RR) answers it.
        if (segment(offset).offAir <= now) resendOne(offset, now);
    } else if (f.pollFinal && outstanding() == 0) {
        t1_.stop();
        if (stored_ == 0 && queueSize_ == 0) t3_.start(now, settings_.t3Ms);
    }
    pump(now);
    if (outstanding() > 0 && !t1_.running()) startT1(now, rtt_.t1(), false);
}

// Timer recovery ends as soon as the far station has everything we sent,
// whether or not its answer to the poll has come yet.
void Link::leaveRecoveryIfAllAcknowledged(uint64_t now) {
    if (state_ != LinkState::TimerRecovery || vs_ != va_ || peerBusy_) return;
    t1_.stop();
    state_ = LinkState::Connected;
    rc_ = 0;
    if (stored_ == 0 && queueSize_ == 0) t3_.start(now, settings_.t3Ms);
}

// ---- what goes out ----

void Link::pump(uint64_t now) {
    if (state_ == LinkState::Connected && !peerBusy_) {
        const size_t n1 = std::min({settings_.paclen, n1_, kMaxInfo});
        while (outstanding() < window() && (outstanding() < stored_ || queueSize_ > 0) &&
               sink_.linkMayTransmit(*this)) {
            const int offset = outstanding();
            if (offset < stored_) {
                sendInformation(offset, true, now);
                continue;
            }
            if (queueSize_ == 0) break;
            Segment& s = segment(offset);
            const size_t n = std::min(n1, queueSize_);
            for (size_t i = 0; i < n; ++i) s.bytes[i] = queue_[(queueHead_ + i) % kQueueSize];
            s.length = static_cast<uint16_t>(n);
            queueHead_ = (queueHead_ + n) % kQueueSize;
            queueSize_ -= n;
            ++stored_;
            bytesSent_ += n;
            sendInformation(offset, false, now);
        }
    }
    if (draining_ && state_ == LinkState::Connected && queued() == 0) release(now);
}

void Link::sendInformation(int offset, bool again, uint64_t now) {
    const Segment& s = segment(offset);
    uint8_t control[2];
    size_t controlLength = 1;
    if (extended_) {
        iControl128(vs_, vr_, false, control);
        controlLength = 2;
    } else {
        control[0] = iControl(vs_, vr_, false);
    }
    transmit(Role::Command, control, controlLength, s.bytes, s.length, true);
    segment(offset).offAir = airEnd_;
    windowOffAir_ = airEnd_;
    if (again) ++framesResent_;
    vs_ = next(vs_);
    acknowledgementSent();
    t3_.stop();
    // T1 runs from the moment this frame, the last of the window so far, is
    // off the air.
    const bool clean = !again && (!t1_.running() || timing_);
    startT1(now, rtt_.t1(), clean);
}

// The one frame a selective reject asks for, with its own number.
void Link::resendOne(int offset, uint64_t now) {
    const Segment& s = segment(offset);
    const uint8_t ns = static_cast<uint8_t>((va_ + offset) & mask());
    uint8_t control[2];
    size_t controlLength = 1;
    if (extended_) {
        iControl128(ns, vr_, false, control);
        controlLength = 2;
    } else {
        control[0] = iControl(ns, vr_, false);
    }
    transmit(Role::Command, control, controlLength, s.bytes, s.length, true);
    segment(offset).offAir = airEnd_;
    ++framesResent_;
    acknowledgementSent();
    startT1(now, rtt_.t1(), false);
}

void Link::sendSupervisory(Supervisory kind, bool command, bool pollFinal, uint8_t nr) {
    uint8_t control[2];
    if (extended_) {
        sControl128(kind, nr, pollFinal, control);
        transmit(command ? Role::Command : Role::Response, control, 2);
    } else {
        control[0] = sControl(kind, nr, pollFinal);
        transmit(command ? Role::Command : Role::Response, control, 1);
    }
    if (kind != Supervisory::SREJ) unackedIn_ = 0;
}

void Link::sendReceiveReady(bool command, bool pollFinal) {
    sendSupervisory(ownBusy_ ? Supervisory::RNR : Supervisory::RR, command, pollFinal);
}

void Link::sendUnnumbered(Unnumbered kind, bool command, bool pollFinal, const uint8_t* info, size_t infoLength) {
    transmit(command ? Role::Command : Role::Response, uControl(kind, pollFinal), info, infoLength);
}

void Link::transmit(Role role, const uint8_t* control, size_t controlLength, const uint8_t* info, size_t infoLength,
                    bool withPid) {
    const size_t length =
        buildLinkFrame(frame_, sizeof frame_, address_, role, control, controlLength, info, infoLength, withPid);
    if (length == 0) return;
    // The radio sends what it is handed one frame after another.
    const uint64_t bits = (length + kFramingBytes) * 8 + stuffedBits(frame_, length);
    airEnd_ = std::max(airEnd_, now_) + (settings_.bitRate == 0 ? 0 : bits * 1000 / settings_.bitRate);
    sink_.linkTransmit(*this, frame_, length);
}

uint32_t Link::airMs(size_t frameLength) const {
    if (settings_.bitRate == 0) return 0;
    return static_cast<uint32_t>((frameLength + kFramingBytes) * 8000 / settings_.bitRate);
}

uint32_t Link::windowAirMs() const {
    const size_t n1 = std::min({settings_.paclen, n1_, kMaxInfo});
    const size_t frameLength =
        (2 + static_cast<size_t>(address_.path.count)) * kAddressSize + (extended_ ? 2 : 1) + 1 + n1;
    return static_cast<uint32_t>(window()) * airMs(frameLength);
}

// Every frame that carries N(R) acknowledges what has come in.
void Link::acknowledgementSent() {
    ackPending_ = false;
    t2_.stop();
}

// ---- sequence numbers ----

void Link::acknowledge(uint8_t nr) {
    const int ahead = (nr - va_) & mask();
    const int n = std::min(ahead, stored_);
    if (n > 0) progress_ = true;
    first_ = (first_ + n) % kSlots;
    stored_ -= n;
    // Frames held by a selective-reject receiver may be acknowledged after a
    // poll's answer took V(S) back: they are not sent again.
    if (ahead > outstanding()) vs_ = nr;
    va_ = nr;
}

void Link::checkAcknowledged(uint8_t nr, uint64_t now) {
    if (peerBusy_) {
        acknowledge(nr);
        t3_.stop();
        if (!t1_.running()) startT1(now, rtt_.t1(), false);  // to poll it
        return;
    }
    if (nr == vs_) {
        if (vs_ != va_ && timing_ && t1_.running() && now >= sampleFrom_) rtt_.sample(now - sampleFrom_);
        acknowledge(nr);
        if (!xidPending_) {  // T1 also waits for the XID's answer
            t1_.stop();
            t3_.start(now, settings_.t3Ms);
        }
    } else if (nr != va_) {
        acknowledge(nr);
        startT1(now, rtt_.t1(), timing_);
    }
}

// T1 counts from when what is queued for the radio is off the air: a window
// of long frames at a low bit rate takes its time before any answer can come.
void Link::startT1(uint64_t now, uint32_t durationMs, bool measurable) {
    const uint32_t air = airLeft(now);
    t1_.start(now, durationMs + air);
    sampleFrom_ = now + air;
    timing_ = measurable;
}

void Link::clearQueues() {
    queueHead_ = queueSize_ = 0;
    first_ = stored_ = 0;
}

size_t Link::unackedBytes() const {
    size_t n = 0;
    for (int i = 0; i < stored_; ++i) n += unacked_[(first_ + i) % kSlots].length;
    return n;
}

}  // namespace kvx::ax25
