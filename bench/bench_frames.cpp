// Frame builders for the benchmarks, written straight into fixed buffers.
#include "bench/bench_frames.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/ax25/ax25_vocabulary.h"

namespace molt::bench {
namespace {

constexpr uint8_t kPidText = ax25::kPidNoLayer3;
constexpr uint8_t kPidNetRom = ax25::kPidNetRom;
constexpr uint8_t kUi = ax25::uControl(ax25::Unnumbered::UI, false);
constexpr uint8_t kNodesSignature = 0xFF;
constexpr uint8_t kOpcodeIp = 0x00;
constexpr uint8_t kOpcodeInfo = 0x05;
constexpr int kAliasLength = 6;
constexpr int kIpHeader = 20;

// Ten slots: four text frames, two acknowledgements, and one of each other kind.
constexpr int kMixSlots = 10;
constexpr FrameKind kMix[kMixSlots] = {FrameKind::IText, FrameKind::RR,    FrameKind::IText,      FrameKind::UI,
                                       FrameKind::IText, FrameKind::RR,    FrameKind::Nodes,      FrameKind::NetRomInfo,
                                       FrameKind::IText, FrameKind::Ip};

class Writer {
public:
    explicit Writer(uint8_t (&out)[kMaxBenchFrame]) : out_(out) {}

    Writer& address(const char* call, uint8_t ssid, bool topBit, bool last) {
        const size_t length = std::strlen(call);
        for (size_t i = 0; i < ax25::kCallsignChars; ++i) byte(ax25::shiftedChar(i < length ? call[i] : ' '));
        return byte(static_cast<uint8_t>(ax25::kSsidReserved | ax25::ssidField(ssid) | (topBit ? ax25::kSsidTop : 0) |
                                         (last ? ax25::kSsidExtension : 0)));
    }
    Writer& alias(const char* text) {
        const size_t length = std::strlen(text);
        for (size_t i = 0; i < kAliasLength; ++i) byte(static_cast<uint8_t>(i < length ? text[i] : ' '));
        return *this;
    }
    Writer& text(const char* s) {
        const size_t n = std::min(std::strlen(s), kMaxBenchFrame - size_);
        std::memcpy(out_ + size_, s, n);
        size_ += n;
        return *this;
    }
    Writer& byte(uint8_t b) {
        if (size_ < kMaxBenchFrame) out_[size_++] = b;
        return *this;
    }
    size_t size() const { return size_; }

private:
    uint8_t (&out_)[kMaxBenchFrame];
    size_t size_ = 0;
};

// A connection's route: command from the first station to the second.
void route(Writer& w, bool command) {
    w.address("N1CALL", 0, command, false).address("N0CALL", 1, !command, true);
}

void netRomHeader(Writer& w, uint32_t serial, uint8_t opcode) {
    w.address("N7ORIG", 0, false, false).address("N8DEST", 2, false, true);
    w.byte(25).byte(0x12).byte(0x34).byte(static_cast<uint8_t>(serial)).byte(static_cast<uint8_t>(serial >> 3));
    w.byte(opcode);
}

}  // namespace

const char* frameKindName(FrameKind kind) {
    switch (kind) {
        case FrameKind::IText: return "I_text";
        case FrameKind::UI: return "UI";
        case FrameKind::RR: return "RR";
        case FrameKind::Nodes: return "NODES_10";
        case FrameKind::NetRomInfo: return "NETROM_INFO";
        case FrameKind::Ip: return "IP";
    }
    return "?";
}

size_t makeFrame(FrameKind kind, uint32_t serial, uint8_t (&out)[kMaxBenchFrame]) {
    Writer w(out);
    char line[96];
    const uint8_t ns = serial & 7, nr = (serial >> 3) & 7;
    switch (kind) {
        case FrameKind::IText:
            route(w, true);
            w.byte(ax25::iControl(ns, nr, false)).byte(kPidText);
            std::snprintf(line, sizeof line, "Msg %06u from the board: weekly net on Thursday 19:00, all welcome\r",
                          static_cast<unsigned>(serial % 1000000));
            w.text(line);
            break;
        case FrameKind::UI:
            w.address("BEACON", 0, true, false).address("N2BCN", 5, false, false).address("WIDE1", 1, false, true);
            w.byte(kUi).byte(kPidText);
            std::snprintf(line, sizeof line, "N2BCN node and BBS, 144.950 MHz, beacon %u\r",
                          static_cast<unsigned>(serial % 100000));
            w.text(line);
            break;
        case FrameKind::RR:
            route(w, false);
            w.byte(ax25::sControl(ax25::Supervisory::RR, nr, false));
            break;
        case FrameKind::Nodes:
            w.address("NODES", 0, true, false).address("N3NODE", 0, false, true);
            w.byte(kUi).byte(kPidNetRom).byte(kNodesSignature).alias("NODE3");
            for (int e = 0; e < kNodesEntries; ++e) {
                char call[8], name[8];
                std::snprintf(call, sizeof call, "N%cNET", static_cast<char>('0' + e));
                std::snprintf(name, sizeof name, "CITY%c", static_cast<char>('A' + (serial + static_cast<uint32_t>(e)) % 26));
                w.address(call, static_cast<uint8_t>(e), false, false).alias(name);
                w.address("N4NEIG", 0, false, false).byte(static_cast<uint8_t>(static_cast<uint32_t>(100 + e * 10) + serial % 7));
            }
            break;
        case FrameKind::NetRomInfo:
            route(w, true);
            w.byte(ax25::iControl(ns, nr, false)).byte(kPidNetRom);
            netRomHeader(w, serial, kOpcodeInfo);
            std::snprintf(line, sizeof line, "Relayed line %06u across the network\r",
                          static_cast<unsigned>(serial % 1000000));
            w.text(line);
            break;
        case FrameKind::Ip: {
            route(w, true);
            w.byte(kUi).byte(kPidNetRom);
            netRomHeader(w, serial, kOpcodeIp);
            const uint8_t ip[kIpHeader] = {0x45, 0, 0, 84, 0x12, 0x34, 0, 0, 64, 1, 0, 0,
                                           44, 1, 2, static_cast<uint8_t>(serial), 44, 2, 3, 4};
            for (uint8_t b : ip) w.byte(b);
            break;
        }
    }
    return w.size();
}

size_t makeMarkedFrame(uint32_t serial, const char* mark, uint8_t (&out)[kMaxBenchFrame]) {
    static constexpr const char* kStations[] = {"G4ABC", "DL1XYZ", "K9QRP", "VK2TT", "JA1MNO", "W5DOG", "F6HJK"};
    static constexpr const char* kDestinations[] = {"CQ", "BEACON", "ID", "MAIL", "APRS"};
    static constexpr const char* kPaths[] = {"WIDE1", "RELAY", "N4HUB", "TRACE2"};
    static constexpr const char* kTexts[] = {
        "QTH near the river, 5 W and a dipole, QSL via bureau",
        "Net tonight 20:00 on the usual frequency",
        "Bulletin 42: club meeting moved to Friday",
        "WX: 12 C, wind NW 15 km/h, pressure falling",
        "Digipeater back on the air after maintenance",
        "Looking for a sked on 2 m, any station welcome",
    };
    constexpr uint32_t kStationCount = sizeof kStations / sizeof kStations[0];
    constexpr uint32_t kDestinationCount = sizeof kDestinations / sizeof kDestinations[0];
    constexpr uint32_t kPathCount = sizeof kPaths / sizeof kPaths[0];
    constexpr uint32_t kTextCount = sizeof kTexts / sizeof kTexts[0];
    Writer w(out);
    const bool viaPath = serial % 3 != 0;
    w.address(kDestinations[serial % kDestinationCount], static_cast<uint8_t>(serial % 16), true, false);
    w.address(kStations[serial % kStationCount], static_cast<uint8_t>((serial / 7) % 16), false, !viaPath);
    if (viaPath) w.address(kPaths[serial % kPathCount], static_cast<uint8_t>(serial % 3), false, true);
    w.byte(kUi).byte(kPidText);
    // Made without printf: the measuring switch's own cost counts as the
    // terminal's in the figures.
    char number[12];
    int digits = 0;
    for (uint32_t n = serial; digits == 0 || n != 0; n /= 10) number[digits++] = static_cast<char>('0' + n % 10);
    w.text(mark).text(" ").text(kTexts[serial % kTextCount]).text(" #");
    while (digits > 0) w.byte(static_cast<uint8_t>(number[--digits]));
    w.byte('\r');
    return w.size();
}

FrameKind mixedKind(uint32_t serial) { return kMix[serial % kMixSlots]; }

void makeRecord(FrameKind kind, uint32_t serial, uint8_t port, uint16_t tickStamp,
                uint8_t (&out)[kMonitorFetchSize]) {
    uint8_t frame[kMaxBenchFrame];
    const size_t length = makeFrame(kind, serial, frame);
    fillMonitorRecord(out, port, frame, length, tickStamp);
}

}  // namespace molt::bench
