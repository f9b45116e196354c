// The data link state machine: what each frame and each timer does in each
// state, the choice of version and the fall back from v2.2 to v2.0, and the
// XID exchange.
#include "switch/link/link.h"

#include <algorithm>

#include "switch/link/link_xid.h"

namespace kvx::ax25 {

// ---- the operator's side ----

void Link::setAddress(const LinkAddress& address) {
    if (state_ != LinkState::Disconnected) return;
    if (!(address.local == address_.local && address.remote == address_.remote)) discAnswerDue_ = false;
    address_ = address;
    // Every digipeater adds a hop each way.
    rtt_.reset(settings_.t1Ms * static_cast<uint32_t>(2 * address.path.count + 1));
}

void Link::setSettings(const LinkSettings& settings) {
    if (state_ != LinkState::Disconnected) return;
    settings_ = settings;
    rtt_.reset(settings_.t1Ms * static_cast<uint32_t>(2 * address_.path.count + 1));
    defaults();
}

void Link::connect(uint64_t now) {
    now_ = now;
    if (state_ != LinkState::Disconnected) return;
    clearQueues();
    resetSequence();
    reestablishing_ = false;
    draining_ = false;
    fellBack_ = false;
    progress_ = false;
    extended_ = false;
    callingExtended_ = settings_.version22 && !forceV20_;
    state_ = LinkState::AwaitingConnection;
    sendUnnumbered(callingExtended_ ? Unnumbered::SABME : Unnumbered::SABM, true, true);
    startT1(now, rtt_.t1(), true);
}

void Link::disconnect(uint64_t now) {
    now_ = now;
    if (up() && queued() > 0 && !draining_) {
        draining_ = true;
        return;
    }
    release(now);
}

void Link::release(uint64_t now) {
    now_ = now;
    switch (state_) {
        case LinkState::Disconnected:
        case LinkState::AwaitingRelease: return;
        case LinkState::AwaitingConnection:
            // Nobody may have heard the SABM: one DISC, and the link is over.
            sendUnnumbered(Unnumbered::DISC, true, true);
            enterDisconnected(LinkEvent::Disconnected);
            return;
        default: break;
    }
    clearQueues();
    draining_ = false;
    xidPending_ = false;
    t2_.stop();
    t3_.stop();
    rc_ = 0;
    state_ = LinkState::AwaitingRelease;
    sendUnnumbered(Unnumbered::DISC, true, true);
    startT1(now, rtt_.t1(), false);
}

size_t Link::send(const uint8_t* data, size_t count, uint64_t now) {
    now_ = now;
    if (state_ == LinkState::Disconnected || state_ == LinkState::AwaitingRelease || draining_) return 0;
    const size_t taken = std::min(count, queueRoom());
    for (size_t i = 0; i < taken; ++i) queue_[(queueHead_ + queueSize_ + i) % kQueueSize] = data[i];
    queueSize_ += taken;
    pump(now);
    return taken;
}

void Link::setOwnBusy(bool busy, uint64_t now) {
    now_ = now;
    if (busy == ownBusy_) return;
    ownBusy_ = busy;
    if (!up()) return;
    if (!busy) deliverHeld();
    // Said at once either way; if this is lost, the far station's polls ask again.
    sendSupervisory(busy ? Supervisory::RNR : Supervisory::RR, false, false);
    acknowledgementSent();
    pump(now);
}

int Link::window() const {
    const int own = extended_ ? settings_.extendedWindow : settings_.window;
    // Until the far station has said what it takes, no more than any takes.
    const int peer = xidPending_ ? 7 : peerWindow_;
    return std::clamp(std::min(own, peer), 1, extended_ ? kMaxWindow : 7);
}

LinkStatus Link::status() const {
    LinkStatus s;
    s.version = extended_ ? 22 : 20;
    s.modulo = extended_ ? 128 : 8;
    s.window = window();
    s.n1 = std::min(settings_.paclen, n1_);
    s.retries = retries_;
    s.selectiveReject = srej_;
    s.halfDuplex = halfDuplex_;
    s.negotiated = negotiated_;
    s.outstanding = outstanding();
    s.retryCount = rc_;
    s.srtMs = rtt_.srt();
    s.t1Ms = rtt_.t1();
    s.bytesSent = bytesSent_;
    s.bytesReceived = bytesReceived_;
    s.framesResent = framesResent_;
    return s;
}

// ---- frames ----

void Link::receive(const ParsedFrame& frame, uint64_t now) {
    now_ = now;
    ParsedFrame f = frame;
    if (extended_ && !readExtended(f)) {
        // An I or S frame without its second control byte.
        if (up()) rejectFrame(f, frmr::kInvalidControl, now);
        return;
    }
    switch (state_) {
        case LinkState::Disconnected: return inDisconnected(f, now);
        case LinkState::AwaitingConnection: return inAwaitingConnection(f, now);
        case LinkState::AwaitingRelease: return inAwaitingRelease(f, now);
        case LinkState::Connected:
        case LinkState::TimerRecovery: return inInformationTransfer(f, now);
        case LinkState::FrameReject: return inFrameReject(f, now);
    }
}

void Link::inDisconnected(const ParsedFrame& f, uint64_t now) {
    const bool sabme = f.kind == FrameKind::SABME && settings_.version22;
    if ((f.kind == FrameKind::SABM || sabme) && f.command) {
        clearQueues();
        progress_ = false;
        sendUnnumbered(Unnumbered::UA, false, f.pollFinal);
        enterConnected(now, sabme);
        sink_.linkEvent(*this, LinkEvent::Connected);
        return;
    }
    if (f.kind == FrameKind::SABME && f.command) {
        // Held to v2.0: a DM has the caller try SABM.
        sendUnnumbered(Unnumbered::DM, false, f.pollFinal);
        return;
    }
    const UnlinkedAnswer a = answerWithoutLink(f);
    if (a.answer) transmit(Role::Response, a.control, a.info, a.infoLength);
}

void Link::inAwaitingConnection(const ParsedFrame& f, uint64_t now) {
    switch (f.kind) {
        case FrameKind::UA: {
            if (!f.pollFinal) return;
            if (timing_ && t1_.running() && now >= sampleFrom_) rtt_.sample(now - sampleFrom_);
            const bool learned = fellBack_;
            enterConnected(now, callingExtended_);
            if (!reestablishing_) sink_.linkEvent(*this, LinkEvent::Connected);
            reestablishing_ = false;
            if (learned) sink_.linkFellBack(*this);
            if (extended_ && settings_.xid) sendXid(now);
            pump(now);
            return;
        }
        case FrameKind::DM:
            if (discAnswerDue_) {
                // Our last DISC went twice and one answer came: this DM is
                // the other's, heard with or just after our call. T1 calls
                // again, and a true refusal answers that call too.
                discAnswerDue_ = false;
                return;
            }
            if (callingExtended_) return fallBack(now);
            if (f.pollFinal) enterDisconnected(reestablishing_ ? LinkEvent::Disconnected : LinkEvent::Busy);
            return;
        case FrameKind::FRMR:
            if (callingExtended_) fallBack(now);
            return;
        case FrameKind::SABM:  // both ends calling at once: each answers the other
        case FrameKind::SABME:
            sendUnnumbered(Unnumbered::UA, false, f.pollFinal);
            return;
        case FrameKind::DISC: sendUnnumbered(Unnumbered::DM, false, f.pollFinal); return;
        default: return;  // the far station's frames of a link not yet up here
    }
}

void Link::inAwaitingRelease(const ParsedFrame& f, uint64_t) {
    switch (f.kind) {
        case FrameKind::UA:
            if (!f.pollFinal) return;
            discAnswerDue_ = rc_ > 0;
            enterDisconnected(LinkEvent::Disconnected);
            return;
        case FrameKind::DM:
            discAnswerDue_ = rc_ > 0;
            enterDisconnected(LinkEvent::Disconnected);
            return;
        case FrameKind::SABM:
        case FrameKind::SABME: sendUnnumbered(Unnumbered::DM, false, f.pollFinal); return;
        case FrameKind::DISC: sendUnnumbered(Unnumbered::UA, false, f.pollFinal); return;
        case FrameKind::I:
        case FrameKind::RR:
        case FrameKind::RNR:
        case FrameKind::REJ:
        case FrameKind::SREJ:
            if (f.command && f.pollFinal) sendUnnumbered(Unnumbered::DM, false, true);
            return;
        default: return;
    }
}

void Link::inInformationTransfer(const ParsedFrame& f, uint64_t now) {
    switch (f.kind) {
        case FrameKind::SABM:
        case FrameKind::SABME: {
            const bool sabme = f.kind == FrameKind::SABME;
            if (sabme && !settings_.version22) {
                sendUnnumbered(Unnumbered::DM, false, f.pollFinal);
                return enterDisconnected(LinkEvent::Disconnected);
            }
            sendUnnumbered(Unnumbered::UA, false, f.pollFinal);
            if (heardSinceUp_ || sabme != extended_) {
                // The far station started the link afresh: number anew, and
                // send again what it has not acknowledged.
                resetSequence();
                enterConnected(now, sabme);
                pump(now);
            }
            return;
        }
        case FrameKind::DISC:
            sendUnnumbered(Unnumbered::UA, false, f.pollFinal);
            enterDisconnected(LinkEvent::Disconnected);
            return;
        case FrameKind::DM:
            if (mayFallBack()) return fallBack(now);
            enterDisconnected(LinkEvent::Disconnected);
            return;
        case FrameKind::UA:
        case FrameKind::UI: return;
        case FrameKind::FRMR:
            heardSinceUp_ = true;
            if (xidPending_) {
                // It does not know XID: the defaults stay.
                xidDone(now);
                pump(now);
                return;
            }
            if (mayFallBack()) return fallBack(now);
            reestablish(now);
            return;
        case FrameKind::XID: heardSinceUp_ = true; onXid(f, now); return;
        case FrameKind::I: heardSinceUp_ = true; onInformation(f, now); return;
        case FrameKind::RR:
        case FrameKind::RNR:
        case FrameKind::REJ: heardSinceUp_ = true; onSupervisory(f, now); return;
        case FrameKind::SREJ: heardSinceUp_ = true; onSelectiveReject(f, now); return;
        case FrameKind::Unknown: heardSinceUp_ = true; rejectFrame(f, frmr::kInvalidControl, now); return;
    }
}

void Link::inFrameReject(const ParsedFrame& f, uint64_t now) {
    switch (f.kind) {
        case FrameKind::SABM:
        case FrameKind::SABME:
            if (f.kind == FrameKind::SABME && !settings_.version22) {
                sendUnnumbered(Unnumbered::DM, false, f.pollFinal);
                return enterDisconnected(LinkEvent::Disconnected);
            }
            sendUnnumbered(Unnumbered::UA, false, f.pollFinal);
            resetSequence();
            enterConnected(now, f.kind == FrameKind::SABME);
            pump(now);
            return;
        case FrameKind::DISC:
            sendUnnumbered(Unnumbered::UA, false, f.pollFinal);
            enterDisconnected(LinkEvent::Disconnected);
            return;
        case FrameKind::DM: enterDisconnected(LinkEvent::Disconnected); return;
        default:
            if (f.command && f.pollFinal) sendUnnumbered(Unnumbered::FRMR, false, true, frmr_, frmrLength_);
            return;
    }
}

// ---- XID ----

XidParameters Link::ourXid() const {
    XidParameters ours;
    ours.halfDuplex = true;
    ours.selectiveReject = true;
    ours.modulo128 = extended_;
    ours.window = extended_ ? settings_.extendedWindow : settings_.window;
    // What we take: never less than the default every station may send
    // unasked, and as much as we send when that is set higher.
    ours.n1 = std::clamp(settings_.paclen, kDefaultN1, kMaxInfo);
    ours.t1Ms = rtt_.t1();
    ours.retries = settings_.retries;
    return ours;
}

void Link::sendXid(uint64_t now) {
    const XidParameters ours = ourXid();
    uint8_t info[32];
    const size_t n = encodeXid(ours, info, sizeof info);
    xidPending_ = true;
    ++xidTries_;
    sendUnnumbered(Unnumbered::XID, true, true, info, n);
    t3_.stop();
    // The first XID's answer times the round trip as a UA does: on a link
    // whose SABME went more than once, it may be the first clean sample.
    startT1(now, rtt_.t1(), xidTries_ == 1);
}

// The XID has its answer (or an FRMR): T1 goes on for I frames sent meanwhile.
void Link::xidDone(uint64_t now) {
    xidPending_ = false;
    if (outstanding() > 0) {
        startT1(now, rtt_.t1(), false);
    } else {
        t1_.stop();
        t3_.start(now, settings_.t3Ms);
    }
}

void Link::onXid(const ParsedFrame& f, uint64_t now) {
    XidParameters theirs;
    const bool readable = decodeXid(f.info, f.infoLength, theirs);
    if (f.command) {
        const XidParameters ours = ourXid();
        if (!readable) return rejectFrame(f, frmr::kInvalidControl, now);
        const XidParameters agreed = negotiateXid(ours, theirs);
        uint8_t info[32];
        const size_t n = encodeXid(agreed, info, sizeof info);
        sendUnnumbered(Unnumbered::XID, false, f.pollFinal, info, n);
        theirs = agreed;
    } else {
        if (xidPending_) {
            // Timed from the last frame sent meanwhile off the air.
            if (timing_ && t1_.running() && now >= sampleFrom_) rtt_.sample(now - sampleFrom_);
            xidDone(now);
        } else if (xidTries_ == 0 || negotiated_ || !extended_) {
            return;  // not ours to take: a copy of an answer taken, or no XID of this link asked it
        }
        // An answer after we stopped waiting (a short T1, and the far
        // station answered after our window) still holds: both ends keep to
        // what it says from now on. Nothing already out breaks: a smaller
        // window only holds back new frames until the far station has
        // acknowledged enough, and a selective reject serves a gap that a
        // REJ opened just as well.
        if (!readable) return pump(now);  // the defaults stay
    }
    // The values both now keep to.
    negotiated_ = true;
    srej_ = theirs.selectiveReject && extended_;
    halfDuplex_ = theirs.halfDuplex;
    if (theirs.window != 0) peerWindow_ = theirs.window;
    if (theirs.n1 != 0) n1_ = std::clamp<size_t>(theirs.n1, 1, kMaxInfo);
    if (theirs.retries != 0) retries_ = std::max(theirs.retries, settings_.retries);
    pump(now);
}

// ---- timers ----

void Link::tick(uint64_t now) {
    now_ = now;
    if (t2_.expired(now)) {
        t2_.stop();
        if (ackPending_ && up()) {
            sendReceiveReady(false, false);
            acknowledgementSent();
        }
    }
    if (t1_.expired(now)) {
        t1_.stop();
        onT1(now);
    }
    if (t3_.expired(now)) {
        t3_.stop();
        if (state_ == LinkState::Connected) {
            rc_ = 0;
            sendReceiveReady(true, true);
            acknowledgementSent();
            state_ = LinkState::TimerRecovery;
            startT1(now, rtt_.t1(), false);
        }
    }
}

void Link::onT1(uint64_t now) {
    const bool again = rc_ < retries_;
    switch (state_) {
        case LinkState::Disconnected: return;
        case LinkState::AwaitingConnection:
            // A station that passes SABME over may still take SABM.
            // The tries count on: an absent station fails in the same time.
            if (callingExtended_ && rc_ + 1 >= std::min(kSabmeTries, retries_)) {
                const int tries = rc_ + 1;
                fallBack(now);
                rc_ = tries;
                return;
            }
            if (!again) return enterDisconnected(LinkEvent::Failure);
            ++rc_;
            sendUnnumbered(callingExtended_ ? Unnumbered::SABME : Unnumbered::SABM, true, true);
            startT1(now, rtt_.t1(), false);
            return;
        case LinkState::AwaitingRelease:
            if (!again) return enterDisconnected(LinkEvent::Disconnected);
            ++rc_;
            sendUnnumbered(Unnumbered::DISC, true, true);
            startT1(now, rtt_.t1(), false);
            return;
        case LinkState::Connected:
            if (xidPending_) {
                if (xidTries_ < kXidTries) return sendXid(now);
                // Not answered: the defaults stay, and any I frames out are asked after.
                xidPending_ = false;
                if (outstanding() == 0) {
                    t3_.start(now, settings_.t3Ms);
                    return pump(now);
                }
            }
            rc_ = 1;
            sendReceiveReady(true, true);
            acknowledgementSent();
            state_ = LinkState::TimerRecovery;
            startT1(now, rtt_.t1AfterRetries(rc_, windowAirMs()), false);
            return;
        case LinkState::TimerRecovery:
            if (!again) {
                if (mayFallBack()) return fallBack(now);
                sendUnnumbered(Unnumbered::DM, false, false);
                return enterDisconnected(LinkEvent::Failure);
            }
            ++rc_;
            sendReceiveReady(true, true);
            acknowledgementSent();
            startT1(now, rtt_.t1AfterRetries(rc_, windowAirMs()), false);
            return;
        case LinkState::FrameReject:
            if (!again) {
                sendUnnumbered(Unnumbered::DM, false, false);
                return enterDisconnected(LinkEvent::Failure);
            }
            ++rc_;
            sendUnnumbered(Unnumbered::FRMR, false, false, frmr_, frmrLength_);
            startT1(now, rtt_.t1(), false);
            return;
    }
}

uint64_t Link::nextDeadline() const { return std::min({t1_.deadline(), t2_.deadline(), t3_.deadline()}); }

// ---- state changes ----

void Link::defaults() {
    peerWindow_ = kMaxWindow;
    n1_ = kMaxInfo;
    retries_ = settings_.retries;
    srej_ = false;  // said only by XID: without it the far station may know REJ alone
    halfDuplex_ = true;
    negotiated_ = false;
    xidPending_ = false;
    xidTries_ = 0;
}

void Link::resetSequence() {
    vs_ = va_ = vr_ = 0;
    rc_ = 0;
    peerBusy_ = false;
    rejectSent_ = false;
    ackPending_ = false;
    unackedIn_ = 0;
    for (int i = 0; i < kSlots; ++i) isHeld_[i] = asked_[i] = false;
    heldCount_ = 0;
    t2_.stop();
}

void Link::enterConnected(uint64_t now, bool extended) {
    resetSequence();
    extended_ = extended;
    callingExtended_ = false;
    fellBack_ = false;
    defaults();
    t1_.stop();
    t3_.start(now, settings_.t3Ms);
    heardSinceUp_ = false;
    state_ = LinkState::Connected;
}

// After an FRMR from the far station the link starts again; what was not
// acknowledged is sent again once it is up.
void Link::reestablish(uint64_t now) {
    resetSequence();
    t3_.stop();
    xidPending_ = false;
    reestablishing_ = true;
    callingExtended_ = extended_;
    state_ = LinkState::AwaitingConnection;
    sendUnnumbered(extended_ ? Unnumbered::SABME : Unnumbered::SABM, true, true);
    startT1(now, rtt_.t1(), false);
}

// A far station that refused SABME, or took it and then failed the link
// before anything went through, is called again as v2.0 at once. The
// operator keeps the link (or is told of it once, on the UA).
void Link::fallBack(uint64_t now) {
    const bool wasUp = up() || state_ == LinkState::FrameReject;
    resetSequence();
    t3_.stop();
    xidPending_ = false;
    extended_ = false;
    callingExtended_ = false;
    fellBack_ = true;
    reestablishing_ = reestablishing_ || wasUp;
    state_ = LinkState::AwaitingConnection;
    sendUnnumbered(Unnumbered::SABM, true, true);
    startT1(now, rtt_.t1(), false);
}

void Link::enterDisconnected(LinkEvent event) {
    state_ = LinkState::Disconnected;
    t1_.stop();
    t2_.stop();
    t3_.stop();
    clearQueues();
    resetSequence();
    extended_ = false;
    callingExtended_ = false;
    fellBack_ = false;
    forceV20_ = false;
    draining_ = false;
    reestablishing_ = false;
    ownBusy_ = false;
    defaults();
    sink_.linkEvent(*this, event);
}

void Link::rejectFrame(const ParsedFrame& f, uint8_t reasons, uint64_t now) {
    frmrLength_ = frmrInfo(f, vr_, vs_, reasons, frmr_);
    sendUnnumbered(Unnumbered::FRMR, false, f.command && f.pollFinal, frmr_, frmrLength_);
    state_ = LinkState::FrameReject;
    rc_ = 0;
    ackPending_ = false;
    xidPending_ = false;
    t2_.stop();
    t3_.stop();
    startT1(now, rtt_.t1(), false);
}

}  // namespace kvx::ax25
