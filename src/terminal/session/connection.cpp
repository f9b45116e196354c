// What the switch delivers on the host port, and the connection state: text
// goes to the session output with BS, BEL and CR obeyed and other control
// bytes dropped (nothing from the far station reaches the screen as a control
// sequence); raw records go whole to the log with only a tag shown.
#include "terminal/session/connection.h"

#include <algorithm>
#include <cstring>

#include "common/format/format.h"
#include "common/host/host_interface.h"

namespace molt {

namespace {
constexpr uint8_t kBS = 0x08, kBEL = 0x07, kCR = 0x0D;
constexpr int kZeroedBytes = 200;
constexpr int kRawTagLength = 5;  // four hex digits and a blank
constexpr char kDisconnectText[] = "\r*** DISCONNECTED - Bytes Sent/RXed = ";
}  // namespace

void Connection::receiveStep() {
    std::memset(receiveBuffer_, 0, kZeroedBytes);
    // Bounded again here: nothing past the buffer is ever looked at, whatever
    // count the switch claims.
    const uint16_t count = std::min(host_.receiveData(receiveBuffer_, kSwitchBufferSize), kSwitchBufferSize);
    if (count == 0) return;

    // Any byte from the far station stops the timer; after the first, that
    // does nothing more.
    timer_.stopResponseTimer();
    if (receiveBuffer_[0] == kRawRecordLead && receiveBuffer_[1] == kRawRecordLead) {
        log_.writeLogRecord(receiveBuffer_);
        // The tag is the terminal's own rendering of the switch's record.
        const uint8_t low = receiveBuffer_[2], high = receiveBuffer_[3];
        storeHexByte(low, storeHexByte(high, receiveBuffer_));
        receiveBuffer_[4] = ' ';
        output_.emitChars(receiveBuffer_, kRawTagLength);
        noteDelivery();
        return;
    }
    counters_.bytesReceived += count;

    for (int i = 0; i < count; ++i) {
        const uint8_t c = receiveBuffer_[i];
        if (c >= 0x20) {
            // A run of printable bytes goes to the window at once.
            int end = i + 1;
            while (end < count && receiveBuffer_[end] >= 0x20) ++end;
            output_.receivedChars(receiveBuffer_ + i, static_cast<size_t>(end - i));
            i = end - 1;
        } else if (c == kBS) {
            // Never back over the terminal's own text on the line.
            if (output_.receivedBackspace()) screen_.placeInputCursor();
        } else if (c == kBEL) {
            screen_.video().teletype(kBEL);
        } else if (c == kCR) {
            output_.receivedLineEnd();
        }
    }
    noteDelivery();
}

void Connection::noteDelivery() {
    // A commit since the last delivery put that delivery's last line (and
    // so all of it) in the log.
    if (output_.commits() != candidateCommits_) confirmed_ = candidate_;
    candidate_ = host_.dataMark();
    candidateCommits_ = output_.commits();
}

void Connection::acknowledgeTaken(bool all) {
    if (all || !screen_.image().loggingOn() || output_.commits() != candidateCommits_) confirmed_ = candidate_;
    host_.dataTaken(confirmed_);
}

void Connection::noteOwnLink(const SessionInfo& info) {
    // AL: the link's radio port; AH: its state, 0 while there is none.
    OwnLink& link = monitor_.ownLink;
    const bool linked = (info.ax >> 8) != 0;
    link.port = linked ? static_cast<uint8_t>(info.ax) : 0;
    const uint8_t* callsign = screen_.image().header + cell::kCallsign;
    uint8_t length = 0;
    while (length < sizeof link.far.text && length < cell::kCallsignLength && callsign[length] != ' ' &&
           callsign[length] != 0)
        ++length;
    std::memcpy(link.far.text, callsign, length);
    link.far.length = linked ? length : 0;
}

void Connection::checkConnection() {
    const SwitchState state = host_.getState();
    if (state.dx == 0) {
        screen_.drawHeaderRows();
        return;
    }
    if (state.cx == 0) {
        printString(output_, kDisconnectText);
        printDecimal32(output_, counters_.bytesSent);
        output_.emitChar('/');
        printDecimal32(output_, counters_.bytesReceived);
        counters_.bytesSent = 0;
        counters_.bytesReceived = 0;
        output_.emitChar(kCR);
        timer_.stopResponseTimer();
    }
    host_.ackState();
    uint8_t* header = screen_.image().header;
    std::memset(header + cell::kCallsign, ' ', cell::kCallsignLength);
    static_assert(cell::kCallsignLength == kSessionCallsignLength);
    const SessionInfo info =
        host_.getSessionInfo(std::span(screen_.image().header).subspan<cell::kCallsign, kSessionCallsignLength>());
    const uint8_t shown[5] = {
        static_cast<uint8_t>(info.ax), static_cast<uint8_t>(info.ax >> 8), static_cast<uint8_t>(info.bx),
        static_cast<uint8_t>(info.cx), static_cast<uint8_t>(info.dx)};
    noteOwnLink(info);
    uint8_t* field = header + cell::kSessionInfo;
    for (int i = 0; i < 5; ++i) {
        field = storeHexByte(shown[i], field);
        if (i < 4) *field++ = ' ';
    }
    screen_.drawHeaderRows();
    screen_.drawTitle();
}

}  // namespace molt
