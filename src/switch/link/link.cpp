// The data link state machine: what each frame and each timer does in each
// state, and how queued bytes become I frames.
#include "switch/link/link.h"

#include <algorithm>

namespace kvx::ax25 {

// ---- the operator's side ----

void Link::setAddress(const LinkAddress& address) {
    if (state_ != LinkState::Disconnected) return;
    address_ = address;
    // Every digipeater adds a hop each way.
    rtt_.reset(settings_.t1Ms * static_cast<uint32_t>(2 * address.path.count + 1));
}

void Link::connect(uint64_t now) {
    if (state_ != LinkState::Disconnected) return;
    clearQueues();
    resetSequence();
    reestablishing_ = false;
    draining_ = false;
    state_ = LinkState::AwaitingConnection;
    sendUnnumbered(Unnumbered::SABM, true, true);
    startT1(now, rtt_.t1(), true);
}

void Link::disconnect(uint64_t now) {
    if (up() && queued() > 0 && !draining_) {
        draining_ = true;
        return;
    }
    release(now);
}

void Link::release(uint64_t now) {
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
    t2_.stop();
    t3_.stop();
    rc_ = 0;
    state_ = LinkState::AwaitingRelease;
    sendUnnumbered(Unnumbered::DISC, true, true);
    startT1(now, rtt_.t1(), false);
}

size_t Link::send(const uint8_t* data, size_t count, uint64_t now) {
    if (state_ == LinkState::Disconnected || state_ == LinkState::AwaitingRelease || draining_) return 0;
    const size_t taken = std::min(count, queueRoom());
    for (size_t i = 0; i < taken; ++i) queue_[(queueHead_ + queueSize_ + i) % kQueueSize] = data[i];
    queueSize_ += taken;
    pump(now);
    return taken;
}

void Link::setOwnBusy(bool busy, uint64_t now) {
    if (busy == ownBusy_) return;
    ownBusy_ = busy;
    if (!up()) return;
    // Said at once either way; if this is lost, the far station's polls ask again.
    sendSupervisory(busy ? Supervisory::RNR : Supervisory::RR, false, false);
    acknowledgementSent();
    pump(now);
}

// ---- frames ----

void Link::receive(const ParsedFrame& f, uint64_t now) {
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
    if (f.kind == FrameKind::SABM && f.command) {
        clearQueues();
        sendUnnumbered(Unnumbered::UA, false, f.pollFinal);
        enterConnected(now);
        sink_.linkEvent(*this, LinkEvent::Connected);
        return;
    }
    const UnlinkedAnswer a = answerWithoutLink(f);
    if (a.answer) transmit(Role::Response, a.control, a.info, a.infoLength);
}

void Link::inAwaitingConnection(const ParsedFrame& f, uint64_t now) {
    switch (f.kind) {
        case FrameKind::UA:
            if (!f.pollFinal) return;
            if (timing_ && t1_.running()) rtt_.sample(now - t1_.startedAt());
            enterConnected(now);
            if (!reestablishing_) sink_.linkEvent(*this, LinkEvent::Connected);
            reestablishing_ = false;
            pump(now);
            return;
        case FrameKind::DM:
            if (f.pollFinal) enterDisconnected(reestablishing_ ? LinkEvent::Disconnected : LinkEvent::Busy);
            return;
        case FrameKind::SABM:  // both ends calling at once: each answers the other
            sendUnnumbered(Unnumbered::UA, false, f.pollFinal);
            return;
        case FrameKind::DISC: sendUnnumbered(Unnumbered::DM, false, f.pollFinal); return;
        default: return;  // the far station's frames of a link not yet up here
    }
}

void Link::inAwaitingRelease(const ParsedFrame& f, uint64_t) {
    switch (f.kind) {
        case FrameKind::UA:
            if (f.pollFinal) enterDisconnected(LinkEvent::Disconnected);
            return;
        case FrameKind::DM: enterDisconnected(LinkEvent::Disconnected); return;
        case FrameKind::SABM: sendUnnumbered(Unnumbered::DM, false, f.pollFinal); return;
        case FrameKind::DISC: sendUnnumbered(Unnumbered::UA, false, f.pollFinal); return;
        case FrameKind::I:
        case FrameKind::RR:
        case FrameKind::RNR:
        case FrameKind::REJ:
            if (f.command && f.pollFinal) sendUnnumbered(Unnumbered::DM, false, true);
            return;
        default: return;
    }
}

void Link::inInformationTransfer(const ParsedFrame& f, uint64_t now) {
    switch (f.kind) {
        case FrameKind::SABM:
            sendUnnumbered(Unnumbered::UA, false, f.pollFinal);
            if (heardSinceUp_) {
                // The far station started the link afresh: number anew, and
                // send again what it has not acknowledged.
                resetSequence();
                enterConnected(now);
                pump(now);
            }
            return;
        case FrameKind::DISC:
            sendUnnumbered(Unnumbered::UA, false, f.pollFinal);
            enterDisconnected(LinkEvent::Disconnected);
            return;
        case FrameKind::DM: enterDisconnected(LinkEvent::Disconnected); return;
        case FrameKind::UA:
        case FrameKind::UI: return;
        case FrameKind::FRMR: heardSinceUp_ = true; reestablish(now); return;
        case FrameKind::I: heardSinceUp_ = true; onInformation(f, now); return;
        case FrameKind::RR:
        case FrameKind::RNR:
        case FrameKind::REJ: heardSinceUp_ = true; onSupervisory(f, now); return;
        case FrameKind::Unknown: heardSinceUp_ = true; rejectFrame(f, frmr::kInvalidControl, now); return;
    }
}

void Link::inFrameReject(const ParsedFrame& f, uint64_t now) {
    switch (f.kind) {
        case FrameKind::SABM:
            sendUnnumbered(Unnumbered::UA, false, f.pollFinal);
            resetSequence();
            enterConnected(now);
            pump(now);
            return;
        case FrameKind::DISC:
            sendUnnumbered(Unnumbered::UA, false, f.pollFinal);
            enterDisconnected(LinkEvent::Disconnected);
            return;
        case FrameKind::DM: enterDisconnected(LinkEvent::Disconnected); return;
        default:
            if (f.command && f.pollFinal) sendUnnumbered(Unnumbered::FRMR, false, true, frmr_, sizeof frmr_);
            return;
    }
}

void Link::onInformation(const ParsedFrame& f, uint64_t now) {
    if (!f.hasPid) return rejectFrame(f, frmr::kInvalidControl, now);
    if (f.infoLength > kMaxInfo) return rejectFrame(f, frmr::kInfoTooLong, now);
    if (!validNr(f.nr)) return rejectFrame(f, frmr::kInvalidNr, now);
    if (state_ == LinkState::Connected)
        checkAcknowledged(f.nr, now);
    else
        acknowledge(f.nr);

    if (ownBusy_) {
        // Not taken: the far station sends it again once we are ready.
        if (f.pollFinal) {
            sendReceiveReady(false, true);
            acknowledgementSent();
        }
    } else if (f.ns == vr_) {
        vr_ = static_cast<uint8_t>((vr_ + 1) & 7);
        rejectSent_ = false;
        if (f.infoLength != 0) sink_.linkReceived(*this, f.info, f.infoLength);
        if (f.pollFinal) {
            sendReceiveReady(false, true);
            acknowledgementSent();
        } else if (!ackPending_) {
            ackPending_ = true;
            t2_.start(now, settings_.t2Ms);
        }
    } else if (!rejectSent_) {
        rejectSent_ = true;
        sendSupervisory(Supervisory::REJ, false, f.pollFinal);
        acknowledgementSent();
    } else if (f.pollFinal) {
        sendReceiveReady(false, true);
        acknowledgementSent();
    }
    pump(now);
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
    }
    pump(now);
}

// ---- timers ----

void Link::tick(uint64_t now) {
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
    const bool again = rc_ < settings_.retries;
    switch (state_) {
        case LinkState::Disconnected: return;
        case LinkState::AwaitingConnection:
            if (!again) return enterDisconnected(LinkEvent::Failure);
            ++rc_;
            sendUnnumbered(Unnumbered::SABM, true, true);
            startT1(now, rtt_.t1(), false);
            return;
        case LinkState::AwaitingRelease:
            if (!again) return enterDisconnected(LinkEvent::Disconnected);
            ++rc_;
            sendUnnumbered(Unnumbered::DISC, true, true);
            startT1(now, rtt_.t1(), false);
            return;
        case LinkState::Connected:
            rc_ = 1;
            sendReceiveReady(true, true);
            acknowledgementSent();
            state_ = LinkState::TimerRecovery;
            startT1(now, rtt_.t1AfterRetries(rc_), false);
            return;
        case LinkState::TimerRecovery:
            if (!again) {
                sendUnnumbered(Unnumbered::DM, false, false);
                return enterDisconnected(LinkEvent::Failure);
            }
            ++rc_;
            sendReceiveReady(true, true);
            acknowledgementSent();
            startT1(now, rtt_.t1AfterRetries(rc_), false);
            return;
        case LinkState::FrameReject:
            if (!again) {
                sendUnnumbered(Unnumbered::DM, false, false);
                return enterDisconnected(LinkEvent::Failure);
            }
            ++rc_;
            sendUnnumbered(Unnumbered::FRMR, false, false, frmr_, sizeof frmr_);
            startT1(now, rtt_.t1(), false);
            return;
    }
}

uint64_t Link::nextDeadline() const { return std::min({t1_.deadline(), t2_.deadline(), t3_.deadline()}); }

// ---- state changes ----

void Link::resetSequence() {
    vs_ = va_ = vr_ = 0;
    rc_ = 0;
    peerBusy_ = false;
    rejectSent_ = false;
    ackPending_ = false;
    t2_.stop();
}

void Link::enterConnected(uint64_t now) {
    resetSequence();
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
    reestablishing_ = true;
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
    draining_ = false;
    reestablishing_ = false;
    ownBusy_ = false;
    sink_.linkEvent(*this, event);
}

void Link::rejectFrame(const ParsedFrame& f, uint8_t reasons, uint64_t now) {
    frmrInfo(f, vr_, vs_, reasons, frmr_);
    sendUnnumbered(Unnumbered::FRMR, false, f.command && f.pollFinal, frmr_, sizeof frmr_);
    state_ = LinkState::FrameReject;
    rc_ = 0;
    ackPending_ = false;
    t2_.stop();
    t3_.stop();
    startT1(now, rtt_.t1(), false);
}

// ---- sending ----

void Link::pump(uint64_t now) {
    if (state_ == LinkState::Connected && !peerBusy_) {
        while (outstanding() < settings_.window && (outstanding() < stored_ || queueSize_ > 0) &&
               sink_.linkMayTransmit(*this)) {
            const int offset = outstanding();
            if (offset < stored_) {
                sendInformation(offset, true, now);
                continue;
            }
            if (queueSize_ == 0) break;
            Segment& s = segment(offset);
            const size_t n = std::min({settings_.paclen, queueSize_, kMaxInfo});
            for (size_t i = 0; i < n; ++i) s.bytes[i] = queue_[(queueHead_ + i) % kQueueSize];
            s.length = static_cast<uint16_t>(n);
            queueHead_ = (queueHead_ + n) % kQueueSize;
            queueSize_ -= n;
            ++stored_;
            sendInformation(offset, false, now);
        }
    }
    if (draining_ && state_ == LinkState::Connected && queued() == 0) release(now);
}

void Link::sendInformation(int offset, bool again, uint64_t now) {
    const Segment& s = segment(offset);
    transmit(Role::Command, iControl(vs_, vr_, false), s.bytes, s.length, true);
    vs_ = static_cast<uint8_t>((vs_ + 1) & 7);
    acknowledgementSent();
    t3_.stop();
    if (!t1_.running())
        startT1(now, rtt_.t1(), !again);
    else if (again)
        timing_ = false;
}

void Link::sendSupervisory(Supervisory kind, bool command, bool pollFinal) {
    transmit(command ? Role::Command : Role::Response, sControl(kind, vr_, pollFinal));
}

void Link::sendReceiveReady(bool command, bool pollFinal) {
    sendSupervisory(ownBusy_ ? Supervisory::RNR : Supervisory::RR, command, pollFinal);
}

void Link::sendUnnumbered(Unnumbered kind, bool command, bool pollFinal, const uint8_t* info, size_t infoLength) {
    transmit(command ? Role::Command : Role::Response, uControl(kind, pollFinal), info, infoLength);
}

void Link::transmit(Role role, uint8_t control, const uint8_t* info, size_t infoLength, bool withPid) {
    const size_t length = buildLinkFrame(frame_, sizeof frame_, address_, role, control, info, infoLength, withPid);
    if (length != 0) sink_.linkTransmit(*this, frame_, length);
}

// Every frame that carries N(R) acknowledges what has come in.
void Link::acknowledgementSent() {
    ackPending_ = false;
    t2_.stop();
}

// ---- sequence numbers ----

void Link::acknowledge(uint8_t nr) {
    const int n = std::min((nr - va_) & 7, stored_);
    first_ = (first_ + n) % 8;
    stored_ -= n;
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
        if (vs_ != va_ && timing_ && t1_.running()) rtt_.sample(now - t1_.startedAt());
        acknowledge(nr);
        t1_.stop();
        t3_.start(now, settings_.t3Ms);
    } else if (nr != va_) {
        acknowledge(nr);
        startT1(now, rtt_.t1(), timing_);
    }
}

void Link::startT1(uint64_t now, uint32_t durationMs, bool measurable) {
    t1_.start(now, durationMs);
    timing_ = measurable;
}

void Link::clearQueues() {
    queueHead_ = queueSize_ = 0;
    first_ = stored_ = 0;
}

size_t Link::unackedBytes() const {
    size_t n = 0;
    for (int i = 0; i < stored_; ++i) n += unacked_[(first_ + i) % 8].length;
    return n;
}

}  // namespace kvx::ax25
