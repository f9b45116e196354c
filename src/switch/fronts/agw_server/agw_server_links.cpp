// The AGW server's side of the links its clients hold, and of the monitor:
// who a far station's call reaches, a link's data and news to its client,
// the busy condition while a client's queue runs short, and every frame of
// the channel to the clients that monitor.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "switch/fronts/agw_server/agw_server.h"
#include "switch/log/log.h"

namespace kvx {
namespace {

void callText(const Callsign& call, char (&out)[kCallsignTextSize]) { call.format(out); }

// "HH:MM:SS" of the wall clock, for the monitor lines only.
void clockText(char (&out)[16]) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::snprintf(out, sizeof out, "%02d:%02d:%02d", local.tm_hour % 24, local.tm_min % 60, local.tm_sec % 60);
}

}  // namespace

// ---- callsigns and links ----

int AgwServer::ownerOfCall(const Callsign& call) const {
    for (int i = 0; i < settings_.maxClients; ++i) {
        const Client& c = client(i);
        if (c.fd < 0) continue;
        for (int k = 0; k < c.callCount; ++k)
            if (c.calls[k] == call) return i;
    }
    return -1;
}

// A far station calling: the link is the client's that registered the call.
bool AgwServer::acceptCall(int slot, uint8_t, const ax25::LinkAddress& address) {
    const int index = ownerOfCall(address.local);
    if (index < 0) return false;
    linkClient_[slot] = index;
    incoming_[slot] = true;
    if (client(index).busySet) station_.setLinkBusy(slot, true);
    return true;
}

size_t AgwServer::linkRoom(int slot) const {
    const int index = linkClient_[slot];
    return index >= 0 ? client(index).output.room() : 0;
}

void AgwServer::linkReceived(int slot, const uint8_t* data, size_t length) {
    const int index = linkClient_[slot];
    const ax25::Link* link = station_.link(slot);
    if (index < 0 || link == nullptr) return;
    feedMonitor();  // the I frame's monitor text first, as it was heard first
    char remote[kCallsignTextSize], local[kCallsignTextSize];
    callText(link->address().remote, remote);
    callText(link->address().local, local);
    if (!send(index, agwkind::kData, static_cast<uint8_t>(station_.linkView(slot).radioPort - 1), remote, local, data, length,
              ax25::kPidNoLayer3))
        return;
    settleBusy(index);
}

void AgwServer::linkEvent(int slot, LinkEvent event) {
    const int index = linkClient_[slot];
    if (index < 0) return;
    // The frames that made the news (the SABM sent, the UA heard) reach the
    // monitoring clients before it.
    feedMonitor();
    const bool incoming = incoming_[slot];
    const ax25::LinkAddress address = station_.linkView(slot).address;
    char remote[kCallsignTextSize], local[kCallsignTextSize];
    callText(address.remote, remote);
    callText(address.local, local);
    const char* what = event == LinkEvent::Connected ? (incoming ? "called by the far station" : "connected")
                       : event == LinkEvent::Busy    ? "refused by the far station (busy)"
                       : event == LinkEvent::Failure ? "ended: no answer after the retries"
                                                     : "ended";
    log::info("AGW client %s: link %s to %s on radio port %u %s", client(index).peer, local, remote,
              station_.linkView(slot).radioPort, what);
    char text[96];
    if (event == LinkEvent::Connected) {
        std::snprintf(text, sizeof text, "*** CONNECTED %s Station %s\r", incoming ? "To" : "With", remote);
        linkNews(index, slot, agwkind::kConnect, text);
        return;
    }
    // The link is over; the slot is no longer ours.
    linkClient_[slot] = -1;
    std::snprintf(text, sizeof text, event == LinkEvent::Failure ? "*** DISCONNECTED RETRYOUT With %s\r"
                                                                 : "*** DISCONNECTED From Station %s\r",
                  remote);
    linkNews(index, slot, agwkind::kDisconnect, text);
}

// Told in the link's own C or d frame: from the far station to ours.
void AgwServer::linkNews(int index, int slot, char kind, const char* text) {
    const LinkView link = station_.linkView(slot);
    char remote[kCallsignTextSize], local[kCallsignTextSize];
    callText(link.address.remote, remote);
    callText(link.address.local, local);
    send(index, kind, static_cast<uint8_t>(link.radioPort - 1), remote,
         local, reinterpret_cast<const uint8_t*>(text), std::strlen(text) + 1);  // with its NUL
}

// While a client's queue is short of room, its links' far stations are
// told we are busy, so that what they send waits with them.
void AgwServer::settleBusy(int index) {
    Client& c = client(index);
    const size_t low = std::min<size_t>(c.output.capacity() / 4, 16 * 1024);
    bool busy = c.busySet;
    if (c.output.room() < low) busy = true;
    if (c.output.room() >= 2 * low) busy = false;
    if (busy == c.busySet) return;
    c.busySet = busy;
    for (int slot = 0; slot < Station::kMaxLinks; ++slot)
        if (linkClient_[slot] == index) station_.setLinkBusy(slot, busy);
}

// ---- the monitor ----

void AgwServer::feedMonitor() {
    bool anyone = false;
    for (int i = 0; i < settings_.maxClients; ++i)
        anyone = anyone || (client(i).fd >= 0 && (client(i).rawMonitor || client(i).textMonitor));
    if (!anyone) {
        station_.monitor().startReading(monitor_);  // nobody watches: nothing is owed
        return;
    }
    char clock[16];
    clockText(clock);
    while (station_.monitor().fetch(monitor_, record_) != 0) {
        const size_t length = molt::readLittle16(record_ + molt::record::kLength) - molt::record::kFrame;
        const uint8_t* frame = record_ + molt::record::kFrame;
        const bool sent = (record_[molt::record::kPort] & molt::kPortSentBit) != 0;
        const uint8_t radioPort = record_[molt::record::kPort] & molt::kPortNumberMask;
        const uint8_t agwPort = static_cast<uint8_t>(radioPort - 1);
        const AgwMonitorText text = agwMonitorText(frame, length, radioPort, sent, clock, text_);
        ax25::ParsedFrame f;
        char source[kCallsignTextSize] = "", destination[kCallsignTextSize] = "";
        if (ax25::parseFrame(frame, length, f)) {
            callText(f.source, source);
            callText(f.destination, destination);
        }
        uint8_t raw[1 + molt::record::kMaxFrameLength];
        raw[0] = static_cast<uint8_t>((agwPort & 0x0F) << 4);
        std::memcpy(raw + 1, frame, length);
        for (int i = 0; i < settings_.maxClients; ++i) {
            const Client& c = client(i);
            if (c.fd < 0) continue;
            // Raw frames are those heard: a client learns of the station's
            // own from their T text, and would count them twice.
            if (c.rawMonitor && !sent && !send(i, agwkind::kRawFrame, agwPort, source, destination, raw, 1 + length))
                continue;
            // The header's PID is 0 for monitor text (the frame's own is in the text).
            if (c.textMonitor && text.kind != 0)
                send(i, text.kind, agwPort, source, destination, text_, text.length, 0);
        }
    }
}

}  // namespace kvx
