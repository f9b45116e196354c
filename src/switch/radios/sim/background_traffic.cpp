// The made-up channel traffic: the cast of each port, and the frames of
// each kind of activity.
#include "switch/radios/sim/background_traffic.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "switch/link/frame_builder.h"

namespace kvx {
namespace {

using ax25::FrameBuilder;
using ax25::Role;
using ax25::Supervisory;
using ax25::Unnumbered;

struct NodeName {
    const char* call;
    const char* alias;  // up to six characters; may be empty
};

struct PortCast {
    const char* stations[4];
    NodeName local;       // the node on this port
    NodeName neighbour;   // the node it keeps a link with
    NodeName far[3];      // nodes farther away, reached through the neighbour
    uint8_t ipNet;        // 44.<ipNet>.x.x
};

constexpr PortCast kCast[kSimRadioPorts] = {
    {{"K1ABC", "W1XYZ-7", "N1QRP", "KB1FOX"},
     {"W1NODE", "BOSNOD"}, {"K1NET", "WORNOD"},
     {{"N1HUB", "HUB"}, {"W1CAP-7", "CAPE"}, {"K1MTN", "MTNTOP"}}, 56},
    {{"KC2DEF", "N2XYZ-2", "W2OPQ", "KD2LMN"},
     {"W2NODE", "NYCNOD"}, {"N2LNK", "ALBNOD"},
     {{"W2HUD", "HUDSON"}, {"K2LI", "LINODE"}, {"N2BUF-1", ""}}, 68},
    {{"VE3HFX", "K3LMN", "W3ABC", "VE3RTY-1"},
     {"K3NOD", "PHLNOD"}, {"W3HF", "PITNOD"},
     {{"VE3TOR", "TOR"}, {"W3ERI", "ERIE"}, {"K3SCR", "SCRNTN"}}, 72},
};
constexpr int kStationsPerPort = 4;

constexpr const char* kConversationLines[] = {
    "Good evening, how copy?\r",
    "Solid copy here, running 25 watts to a vertical.\r",
    "The band is quiet tonight.\r",
    "Did you get the message about Thursday?\r",
    "Yes, see you at the meeting.\r",
    "I am trying new TNC settings, TXDELAY 30 now.\r",
    "Frames are coming through clean this time.\r",
    "Weather here is rain and 8 degrees.\r",
    "Say hello to the family for me.\r",
    "Heading out soon, 73 and good night.\r",
};

constexpr const char* kCircuitLines[] = {
    "Connected to the node. Type ? for help\r",
    "BBS\r",
    "Hello from the other end of the network\r",
    "NODES\r",
    "Routes: 3 nodes in the table, best quality 192\r",
    "Thanks, bye for now\r",
};

constexpr const char* kBeaconLines[] = {
    "Home station, 2 m packet and APRS, ops Al\r",
    "Monitoring the channel, QRV for keyboard chat\r",
    "Solar powered test station, 5 watts\r",
};

Callsign call(const char* text) {
    Callsign c;
    parseCallsign(text, c);
    return c;
}

Callsign station(int port, int index) { return call(kCast[port].stations[index]); }

// A blank-padded six-character alias.
void putAlias(uint8_t* out, const char* alias) {
    const size_t n = std::min<size_t>(std::strlen(alias), 6);
    std::memset(out, ' ', 6);
    std::memcpy(out, alias, n);
}

void putNetRomCall(uint8_t* out, const char* text) { ax25::encodeAddress(call(text), false, false, out); }

uint16_t ipChecksum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

void finish(FrameBuilder& frame, TrafficFrame& out) { out.length = frame.overflowed() ? 0 : frame.size(); }

// NET/ROM network and transport header.
struct NetRomHeader {
    const char* origin;
    const char* destination;
    uint8_t ttl, circuitIndex, circuitId, tx, rx, opcode;
};
constexpr size_t kNetRomHeader = 20;

size_t putNetRomHeader(uint8_t* out, const NetRomHeader& h) {
    putNetRomCall(out, h.origin);
    putNetRomCall(out + 7, h.destination);
    out[14] = h.ttl;
    out[15] = h.circuitIndex;
    out[16] = h.circuitId;
    out[17] = h.tx;
    out[18] = h.rx;
    out[19] = h.opcode;
    return kNetRomHeader;
}

enum NetRomOpcode : uint8_t { kIp = 0, kConReq = 1, kConAck = 2, kDiscReq = 3, kDiscAck = 4, kInfo = 5, kInfoAck = 6 };
constexpr uint8_t kChoke = 0x80, kMoreFollows = 0x20;

}  // namespace

BackgroundTraffic::BackgroundTraffic(uint64_t seed, double framesPerSecond, uint64_t start, const Callsign& board,
                                     const Callsign& echo)
    : random_(seed ^ 0x5A17C0DEull),
      meanGapUs_(framesPerSecond > 0 ? static_cast<uint64_t>(1e6 / framesPerSecond) : 0),
      next_(kNever),
      board_(board),
      echo_(echo) {
    if (meanGapUs_ != 0) {
        next_ = start;
        schedule();
    }
}

void BackgroundTraffic::schedule() {
    // Uniform between a quarter and seven quarters of the mean gap.
    const uint64_t gap = meanGapUs_ * (250 + random_.below(1501)) / 1000;
    next_ += std::max<uint64_t>(1, (gap + 500) / 1000);
}

void BackgroundTraffic::skipTo(uint64_t ms) {
    if (next_ != kNever && next_ < ms) next_ = ms;
}

void BackgroundTraffic::produce(TrafficFrame& out) {
    out.length = 0;
    const uint32_t r = random_.below(10);
    const int port = r < 5 ? 0 : r < 8 ? 1 : 2;
    out.port = static_cast<uint8_t>(port + 1);
    switch (ports_[port].activity) {
        case Activity::Idle: startSomething(port, out); break;
        case Activity::Conversation: continueConversation(port, out); break;
        case Activity::Circuit: continueCircuit(port, out); break;
    }
    schedule();
}

void BackgroundTraffic::startSomething(int port, TrafficFrame& out) {
    PortState& s = ports_[port];
    const uint32_t r = random_.below(100);
    if (r < 30) return beacon(port, out);
    if (r < 58) {
        Conversation& c = s.conversation;
        c = Conversation{};
        c.a = static_cast<int>(random_.below(kStationsPerPort));
        c.b = (c.a + 1 + static_cast<int>(random_.below(kStationsPerPort - 1))) % kStationsPerPort;
        c.stage = random_.percent(10) ? 9 : 1;  // 9: the called station refuses
        s.activity = Activity::Conversation;
        FrameBuilder frame(out.bytes, sizeof out.bytes);
        frame.addresses(station(port, c.b), station(port, c.a), Role::Command)
            .control(ax25::uControl(Unnumbered::SABM, true));
        return finish(frame, out);
    }
    if (r < 68) return nodesBroadcast(port, out);
    if (r < 88) {
        s.circuit = Circuit{};
        s.activity = Activity::Circuit;
        return continueCircuit(port, out);
    }
    if (r < 98) return ipDatagram(port, out);
    frameReject(port, out);
}

void BackgroundTraffic::continueConversation(int port, TrafficFrame& out) {
    PortState& s = ports_[port];
    Conversation& c = s.conversation;
    const int from = c.sender == 0 ? c.a : c.b;
    const int to = c.sender == 0 ? c.b : c.a;
    FrameBuilder frame(out.bytes, sizeof out.bytes);
    auto iFrame = [&] {
        const char* text = kConversationLines[c.text];
        frame.addresses(station(port, to), station(port, from), Role::Command)
            .control(ax25::iControl(c.vs[c.sender], c.vs[1 - c.sender], false))
            .pid(ax25::kPidNoLayer3)
            .bytes(text, std::strlen(text));
    };

    switch (c.stage) {
        case 1:  // the called station accepts
            frame.addresses(station(port, c.a), station(port, c.b), Role::Response)
                .control(ax25::uControl(Unnumbered::UA, true));
            c.exchanges = static_cast<int>(random_.between(2, 6));
            c.stage = 2;
            break;
        case 2:
            c.text = static_cast<int>(random_.below(std::size(kConversationLines)));
            iFrame();
            if (random_.percent(10)) {
                c.stage = 3;  // lost on the way: the other side asks for it again
            } else {
                c.vs[c.sender] = (c.vs[c.sender] + 1) & 7;
                c.stage = 4;
            }
            break;
        case 3:
            frame.addresses(station(port, from), station(port, to), Role::Response)
                .control(ax25::sControl(Supervisory::REJ, c.vs[c.sender], false));
            c.stage = 5;
            break;
        case 5:  // the same frame again
            iFrame();
            c.vs[c.sender] = (c.vs[c.sender] + 1) & 7;
            c.stage = 4;
            break;
        case 4:
            frame.addresses(station(port, from), station(port, to), Role::Response)
                .control(ax25::sControl(Supervisory::RR, c.vs[c.sender], false));
            if (--c.exchanges <= 0) {
                c.stage = 6;
            } else {
                if (random_.percent(60)) c.sender = 1 - c.sender;
                c.stage = 2;
            }
            break;
        case 6:
            frame.addresses(station(port, c.b), station(port, c.a), Role::Command)
                .control(ax25::uControl(Unnumbered::DISC, true));
            c.stage = 7;
            break;
        case 7:
            frame.addresses(station(port, c.a), station(port, c.b), Role::Response)
                .control(ax25::uControl(Unnumbered::UA, true));
            s.activity = Activity::Idle;
            break;
        default:  // 9: refused
            frame.addresses(station(port, c.a), station(port, c.b), Role::Response)
                .control(ax25::uControl(Unnumbered::DM, true));
            s.activity = Activity::Idle;
            break;
    }
    finish(frame, out);
}

void BackgroundTraffic::netRomFrame(int port, int from, const uint8_t* packet, size_t length, TrafficFrame& out) {
    PortState& s = ports_[port];
    const PortCast& cast = kCast[port];
    const Callsign nodes[2] = {call(cast.local.call), call(cast.neighbour.call)};
    FrameBuilder frame(out.bytes, sizeof out.bytes);
    frame.addresses(nodes[1 - from], nodes[from], Role::Command)
        .control(ax25::iControl(s.linkVs[from], s.linkVs[1 - from], false))
        .pid(ax25::kPidNetRom)
        .bytes(packet, length);
    s.linkVs[from] = (s.linkVs[from] + 1) & 7;
    s.circuit.lastSender = from;
    finish(frame, out);
}

void BackgroundTraffic::continueCircuit(int port, TrafficFrame& out) {
    PortState& s = ports_[port];
    Circuit& c = s.circuit;
    const PortCast& cast = kCast[port];
    const char* ends[2] = {cast.local.call, cast.far[0].call};

    if (c.ackNext) {  // the link layer acknowledges what it carried
        c.ackNext = false;
        const int from = 1 - c.lastSender;
        FrameBuilder frame(out.bytes, sizeof out.bytes);
        frame.addresses(call(from == 0 ? cast.neighbour.call : cast.local.call),
                        call(from == 0 ? cast.local.call : cast.neighbour.call), Role::Response)
            .control(ax25::sControl(Supervisory::RR, s.linkVs[1 - from], false));
        return finish(frame, out);
    }

    uint8_t packet[kNetRomHeader + 200];
    size_t length = 0;
    int from = 0;
    switch (c.stage) {
        case 0: {
            c.user = static_cast<int>(random_.below(kStationsPerPort));
            for (int e = 0; e < 2; ++e) {
                c.index[e] = static_cast<uint8_t>(random_.below(16));
                c.id[e] = static_cast<uint8_t>(random_.below(256));
            }
            length = putNetRomHeader(packet, {ends[0], ends[1], 25, c.index[0], c.id[0], 0, 0, kConReq});
            packet[length++] = 4;  // window
            ax25::encodeAddress(station(port, c.user), false, false, packet + length);
            length += 7;
            putNetRomCall(packet + length, cast.local.call);
            length += 7;
            if (random_.percent(70)) {  // the timeout, 180 s, is optional
                packet[length++] = 180;
                packet[length++] = 0;
            }
            c.stage = 1;
            break;
        }
        case 1:
            from = 1;
            if (random_.percent(10)) {  // the far node has no room: a busy NAK
                length = putNetRomHeader(packet, {ends[1], ends[0], 24, c.index[0], c.id[0], 0, 0,
                                                  static_cast<uint8_t>(kConAck | kChoke)});
                c.stage = 6;
            } else {
                length = putNetRomHeader(packet, {ends[1], ends[0], 24, c.index[0], c.id[0], c.index[1], c.id[1], kConAck});
                packet[length++] = 4;
                c.infos = static_cast<int>(random_.between(2, 5));
                c.stage = 2;
            }
            break;
        case 2: {
            from = random_.percent(50) ? 1 : 0;
            const int to = 1 - from;
            uint8_t flags = random_.percent(15) ? kMoreFollows : 0;
            if (random_.percent(5)) flags |= kChoke;
            length = putNetRomHeader(packet, {ends[from], ends[to], static_cast<uint8_t>(from == 0 ? 25 : 24),
                                              c.index[to], c.id[to], c.tx[from], c.tx[to],
                                              static_cast<uint8_t>(kInfo | flags)});
            const char* text = kCircuitLines[random_.below(std::size(kCircuitLines))];
            std::memcpy(packet + length, text, std::strlen(text));
            length += std::strlen(text);
            c.tx[from] = static_cast<uint8_t>(c.tx[from] + 1);
            c.text = from;  // who sent the INFO that the ACK answers
            c.stage = random_.percent(60) ? 3 : 2;
            if (c.stage == 2 && --c.infos <= 0) c.stage = 4;
            break;
        }
        case 3: {
            from = 1 - c.text;
            const uint8_t choke = random_.percent(10) ? kChoke : 0;
            length = putNetRomHeader(packet, {ends[from], ends[1 - from], static_cast<uint8_t>(from == 0 ? 25 : 24),
                                              c.index[1 - from], c.id[1 - from], 0, c.tx[1 - from],
                                              static_cast<uint8_t>(kInfoAck | choke)});
            c.stage = --c.infos <= 0 ? 4 : 2;
            break;
        }
        case 4:
            length = putNetRomHeader(packet, {ends[0], ends[1], 25, c.index[1], c.id[1], 0, 0, kDiscReq});
            c.stage = 5;
            break;
        case 5:
            from = 1;
            length = putNetRomHeader(packet, {ends[1], ends[0], 24, c.index[0], c.id[0], 0, 0, kDiscAck});
            c.stage = 6;
            break;
        default:  // 6: the circuit is over; the link acknowledges and stays up
            s.activity = Activity::Idle;
            c.ackNext = true;
            return continueCircuit(port, out);
    }
    netRomFrame(port, from, packet, length, out);
    if (random_.percent(30)) c.ackNext = true;
}

void BackgroundTraffic::beacon(int port, TrafficFrame& out) {
    const PortCast& cast = kCast[port];
    FrameBuilder frame(out.bytes, sizeof out.bytes);
    char text[96];
    int n = 0;
    const uint32_t kind = random_.below(port == 0 ? 6 : 4);
    const Role role = random_.percent(20) ? Role::Version1 : Role::Command;
    if (kind == 4 || kind == 5) {  // the simulated stations a caller can connect to
        const Callsign& who = kind == 4 ? board_ : echo_;
        char name[kCallsignTextSize];
        who.format(name);
        n = std::snprintf(text, sizeof text, kind == 4 ? "%s message board: connect for the news\r"
                                                       : "%s echo station: connect and type\r", name);
        frame.addresses(call("BEACON"), who, role);
    } else if (kind == 3) {  // a node's identification
        n = std::snprintf(text, sizeof text, "%s:%s network node\r", cast.local.alias, cast.local.call);
        frame.addresses(call("ID"), call(cast.local.call), Role::Command);
    } else if (kind == 2) {  // a position report through the hilltop digipeater
        const Callsign path[2] = {call("W1HIL"), call("WIDE2-1")};
        unsigned position[4];  // drawn one by one: argument order is not fixed
        for (unsigned& p : position) p = random_.below(60);
        n = std::snprintf(text, sizeof text, "!42%02u.%02uN/071%02u.%02uW-PHG2360 portable\r", position[0],
                          position[1], position[2], position[3]);
        frame.addresses(call("APRS"), station(port, static_cast<int>(random_.below(kStationsPerPort))), Role::Command,
                        path, 2, 1);
    } else {
        const int who = static_cast<int>(random_.below(kStationsPerPort));
        if (kind == 1) {
            n = std::snprintf(text, sizeof text, "CQ CQ de %s, anyone around?\r", kCast[port].stations[who]);
            frame.addresses(call("CQ"), station(port, who), role);
        } else {
            n = std::snprintf(text, sizeof text, "%s", random_.pick(kBeaconLines));
            frame.addresses(call("BEACON"), station(port, who), role);
        }
    }
    frame.control(ax25::uControl(Unnumbered::UI, false)).pid(ax25::kPidNoLayer3).bytes(text, static_cast<size_t>(n));
    finish(frame, out);
}

void BackgroundTraffic::nodesBroadcast(int port, TrafficFrame& out) {
    const PortCast& cast = kCast[port];
    uint8_t info[7 + 4 * 21];
    size_t length = 0;
    info[length++] = 0xFF;
    putAlias(info + length, cast.local.alias);
    length += 6;
    const NodeName* known[4] = {&cast.neighbour, &cast.far[0], &cast.far[1], &cast.far[2]};
    const uint32_t entries = random_.below(5);
    for (uint32_t i = 0; i < entries; ++i) {
        putNetRomCall(info + length, known[i]->call);
        putAlias(info + length + 7, known[i]->alias);
        putNetRomCall(info + length + 13, cast.neighbour.call);
        info[length + 20] = static_cast<uint8_t>(i == 0 ? 192 : random_.between(100, 180));
        length += 21;
    }
    FrameBuilder frame(out.bytes, sizeof out.bytes);
    frame.addresses(call("NODES"), call(cast.local.call), Role::Command)
        .control(ax25::uControl(Unnumbered::UI, false))
        .pid(ax25::kPidNetRom)
        .bytes(info, length);
    finish(frame, out);
}

void BackgroundTraffic::ipDatagram(int port, TrafficFrame& out) {
    const PortCast& cast = kCast[port];
    uint8_t packet[kNetRomHeader + 28];
    size_t length = putNetRomHeader(packet, {cast.local.call, cast.neighbour.call, 3, 0, 0, 0, 0, kIp});
    uint8_t* ip = packet + length;
    const uint8_t ip0[20] = {0x45, 0, 0, 28, 0, static_cast<uint8_t>(random_.below(256)), 0, 0, 64, 1, 0, 0,
                             44, cast.ipNet, 0, static_cast<uint8_t>(random_.between(1, 254)),
                             44, cast.ipNet, 1, static_cast<uint8_t>(random_.between(1, 254))};
    std::memcpy(ip, ip0, sizeof ip0);
    const uint16_t sum = ipChecksum(ip, 20);
    ip[10] = static_cast<uint8_t>(sum >> 8);
    ip[11] = static_cast<uint8_t>(sum);
    uint8_t* icmp = ip + 20;  // an echo request
    const uint8_t icmp0[8] = {8, 0, 0, 0, 0x12, 0x34, 0, static_cast<uint8_t>(random_.below(256))};
    std::memcpy(icmp, icmp0, sizeof icmp0);
    const uint16_t icmpSum = ipChecksum(icmp, 8);
    icmp[2] = static_cast<uint8_t>(icmpSum >> 8);
    icmp[3] = static_cast<uint8_t>(icmpSum);
    length += 28;
    netRomFrame(port, 0, packet, length, out);
}

void BackgroundTraffic::frameReject(int port, TrafficFrame& out) {
    const int a = static_cast<int>(random_.below(kStationsPerPort));
    const int b = (a + 1) % kStationsPerPort;
    // The rejected control field, then V(R), C/R and V(S), then the Z bit:
    // the frame acknowledged a number never sent.
    const uint8_t info[3] = {ax25::iControl(2, 6, false), static_cast<uint8_t>(3 << 5 | 0x10 | 1 << 1), 0x08};
    FrameBuilder frame(out.bytes, sizeof out.bytes);
    frame.addresses(station(port, a), station(port, b), Role::Response)
        .control(ax25::uControl(Unnumbered::FRMR, true))
        .bytes(info, sizeof info);
    finish(frame, out);
}

}  // namespace kvx
