// The varied corpus's frame builders, each drawing its details from one
// seeded stream, so that a seed always gives the same capture.
#include "bench/varied_frames.h"

#include <cstring>
#include <initializer_list>

#include "common/ax25/ax25_vocabulary.h"

namespace molt::bench {
namespace {

constexpr uint8_t kPidText = ax25::kPidNoLayer3;
constexpr uint8_t kPidNetRom = ax25::kPidNetRom;
constexpr uint8_t kPidIp = ax25::kPidIp;
constexpr uint8_t kPidArp = 0xCD;
constexpr uint8_t kNodesSignature = 0xFF;
constexpr int kAliasLength = 6;
constexpr int kNodesEntrySize = 21;
constexpr uint8_t kCR = 0x0D;

constexpr const char* kKindNames[kVariedKinds] = {"I_text", "UI_text", "S", "U", "NETROM", "NODES", "IP", "ARP"};

// Out of 100: text and acknowledgements first, as a busy channel carries.
constexpr uint8_t kKindWeights[kVariedKinds] = {28, 12, 18, 10, 16, 8, 6, 2};
// Digipeater paths: out of 100 for 0 to 7 digipeaters.
constexpr uint8_t kPathWeights[record::kMaxDigipeaters + 1] = {40, 20, 12, 8, 6, 5, 5, 4};

constexpr const char* kCalls[] = {"N0CALL", "W1BBS",  "K1ABC",  "KB1FOX", "N2XYZ", "KD2LMN", "W3HF",  "K3NOD",
                                  "VE3TOR", "G4ABC",  "DL1XYZ", "K9QRP",  "VK2TT", "JA1MNO", "W5DOG", "F6HJK",
                                  "N4HUB",  "WIDE1",  "RELAY",  "TRACE2", "K4DBZ", "NODES",  "ID",    "BEACON",
                                  "OH2XX",  "PA3ZZ",  "SM5ABC", "I2QQ",   "EA4Z",  "ZL1AB",  "CQ",    "MAIL"};
constexpr uint32_t kCallCount = sizeof kCalls / sizeof kCalls[0];

constexpr const char* kWords[] = {"the", "net",   "tonight", "on",     "2m",   "QSL",     "via",  "bureau", "73",
                                  "de",  "board", "message", "weekly", "node", "digi",    "back", "on air", "WX",
                                  "12C", "wind",  "NW",      "sked",   "any",  "station", "mail", "for",    "you"};
constexpr uint32_t kWordCount = sizeof kWords / sizeof kWords[0];

}  // namespace

class VariedFrames::Writer {
public:
    explicit Writer(uint8_t (&out)[kMaxVariedFrame]) : out_(out) {}

    void address(const char* call, uint8_t ssid, bool topBit, bool last) {
        const size_t length = std::strlen(call);
        for (size_t i = 0; i < ax25::kCallsignChars; ++i) byte(ax25::shiftedChar(i < length ? call[i] : ' '));
        byte(static_cast<uint8_t>(ax25::kSsidReserved | ax25::ssidField(ssid) | (topBit ? ax25::kSsidTop : 0) |
                                  (last ? ax25::kSsidExtension : 0)));
    }
    void alias(const char* text, size_t length) {
        for (size_t i = 0; i < kAliasLength; ++i) byte(static_cast<uint8_t>(i < length ? text[i] : ' '));
    }
    void byte(uint8_t b) {
        if (size_ < kMaxVariedFrame) out_[size_++] = b;
    }
    size_t size() const { return size_; }
    size_t room() const { return kMaxVariedFrame - size_; }

private:
    uint8_t (&out_)[kMaxVariedFrame];
    size_t size_ = 0;
};

const char* variedKindName(VariedKind kind) { return kKindNames[static_cast<int>(kind)]; }

bool variedKindNamed(const char* name, VariedKind& kind) {
    for (int k = 0; k < kVariedKinds; ++k) {
        if (std::strcmp(name, kKindNames[k]) == 0) {
            kind = static_cast<VariedKind>(k);
            return true;
        }
    }
    return false;
}

uint32_t VariedFrames::draw() {
    // splitmix64: every seed, 0 included, gives a full-period stream.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
}

VariedKind VariedFrames::pickKind() {
    uint32_t r = below(100);
    for (int k = 0; k < kVariedKinds; ++k) {
        if (r < kKindWeights[k]) return static_cast<VariedKind>(k);
        r -= kKindWeights[k];
    }
    return VariedKind::IText;
}

void VariedFrames::addresses(Writer& w) {
    uint32_t r = below(100);
    int digipeaters = 0;
    while (r >= kPathWeights[digipeaters]) r -= kPathWeights[digipeaters++];
    // Version 2 command or response mostly; both bits alike (version 1) at times.
    const uint32_t version = below(10);
    const bool destinationTop = version < 5 || version == 9;
    const bool sourceTop = (version >= 5 && version < 9) || version == 9;
    auto ssid = [this] { return static_cast<uint8_t>(below(2) == 0 ? 0 : below(16)); };
    w.address(kCalls[below(kCallCount)], ssid(), destinationTop, false);
    w.address(kCalls[below(kCallCount)], ssid(), sourceTop, digipeaters == 0);
    const int repeated = static_cast<int>(below(static_cast<uint32_t>(digipeaters + 1)));
    for (int k = 0; k < digipeaters; ++k)
        w.address(kCalls[below(kCallCount)], ssid(), k < repeated, k == digipeaters - 1);
}

size_t VariedFrames::textLength(size_t room) {
    const uint32_t r = below(100);
    size_t length;
    if (r < 35)
        length = below(41);
    else if (r < 75)
        length = 41 + below(88);
    else
        length = 129 + below(static_cast<uint32_t>(kMaxVariedFrame - 129 + 1));
    return length < room ? length : room;
}

void VariedFrames::text(Writer& w, size_t length) {
    const uint32_t style = below(100);
    const size_t end = w.size() + length;
    if (style < 20) {
        // Every byte value alike: binary data, compressed mail, noise.
        while (w.size() < end) w.byte(static_cast<uint8_t>(draw()));
    } else if (style < 40) {
        // Eight-bit text: accented letters and box drawing among ASCII, a
        // bell or a Ctrl-Z now and then.
        while (w.size() < end) {
            const uint32_t c = below(100);
            if (c < 12)
                w.byte(static_cast<uint8_t>(0x80 + below(128)));
            else if (c < 14)
                w.byte(static_cast<uint8_t>(below(32)));
            else if (c < 17)
                w.byte(kCR);
            else
                w.byte(static_cast<uint8_t>(0x20 + below(95)));
        }
    } else {
        // Words in lines of any length, some past the 80 columns of a row,
        // most ended by a CR.
        const bool oneLine = style >= 90;
        while (w.size() < end) {
            const char* word = kWords[below(kWordCount)];
            for (size_t i = 0; word[i] != '\0' && w.size() < end; ++i) w.byte(static_cast<uint8_t>(word[i]));
            if (w.size() < end) w.byte(!oneLine && below(8) == 0 ? kCR : ' ');
        }
    }
}

void VariedFrames::netRom(Writer& w) {
    w.address(kCalls[below(kCallCount)], static_cast<uint8_t>(below(16)), false, false);
    w.address(kCalls[below(kCallCount)], static_cast<uint8_t>(below(16)), false, true);
    for (int i = 0; i < 5; ++i) w.byte(static_cast<uint8_t>(i == 0 ? 1 + below(30) : below(256)));
    // Out of 100: INFO and INFO ACK the most, every other opcode to 15 too.
    const uint32_t r = below(100);
    uint8_t opcode;
    if (r < 40)
        opcode = 5;
    else if (r < 65)
        opcode = 6;
    else if (r < 73)
        opcode = 1;
    else if (r < 81)
        opcode = 2;
    else if (r < 86)
        opcode = 3;
    else if (r < 91)
        opcode = 4;
    else if (r < 95)
        opcode = 0;
    else
        opcode = static_cast<uint8_t>(7 + below(9));
    uint8_t flags = 0;
    for (uint8_t bit : {uint8_t{0x80}, uint8_t{0x40}, uint8_t{0x20}, uint8_t{0x10}})
        if (below(100) < 15) flags = static_cast<uint8_t>(flags | bit);
    w.byte(static_cast<uint8_t>(opcode | flags));
    switch (opcode) {
        case 1:
            w.byte(static_cast<uint8_t>(1 + below(8)));
            w.address(kCalls[below(kCallCount)], static_cast<uint8_t>(below(16)), false, false);
            w.address(kCalls[below(kCallCount)], static_cast<uint8_t>(below(16)), false, false);
            if (below(10) < 7) {
                w.byte(static_cast<uint8_t>(below(256)));
                w.byte(static_cast<uint8_t>(below(2)));
            }
            break;
        case 2: w.byte(static_cast<uint8_t>(1 + below(8))); break;
        case 5: text(w, textLength(w.room())); break;
        case 0: {
            const uint8_t ip[20] = {0x45, 0, 0, static_cast<uint8_t>(20 + below(200)), 0x12, 0x34, 0, 0, 64,
                                    static_cast<uint8_t>(below(3) == 0 ? 1 : 6), 0, 0, 44,
                                    static_cast<uint8_t>(below(256)), static_cast<uint8_t>(below(256)),
                                    static_cast<uint8_t>(below(256)), 44, static_cast<uint8_t>(below(256)),
                                    static_cast<uint8_t>(below(256)), static_cast<uint8_t>(below(256))};
            for (uint8_t b : ip) w.byte(b);
            const size_t payload = below(60);
            for (size_t i = 0; i < payload; ++i) w.byte(static_cast<uint8_t>(draw()));
            break;
        }
        default:
            if (opcode >= 7) {
                const size_t extra = below(21);
                for (size_t i = 0; i < extra; ++i) w.byte(static_cast<uint8_t>(draw()));
            }
            break;
    }
}

void VariedFrames::nodes(Writer& w) {
    static constexpr const char* kAliases[] = {"NODE1", "CITY", "HILL", "BBS", "DAVID1", "FELCTY", "X", "NORTH7"};
    constexpr uint32_t kAliasCount = sizeof kAliases / sizeof kAliases[0];
    w.byte(kNodesSignature);
    const char* own = kAliases[below(kAliasCount)];
    w.alias(own, std::strlen(own));
    const size_t most = w.room() / kNodesEntrySize;
    size_t entries = below(15);
    if (entries > most) entries = most;
    for (size_t e = 0; e < entries; ++e) {
        w.address(kCalls[below(kCallCount)], static_cast<uint8_t>(below(16)), false, false);
        if (below(5) == 0) {
            w.alias("", 0);
        } else {
            const char* alias = kAliases[below(kAliasCount)];
            w.alias(alias, std::strlen(alias));
        }
        w.address(kCalls[below(kCallCount)], static_cast<uint8_t>(below(16)), false, false);
        w.byte(static_cast<uint8_t>(below(256)));
    }
}

size_t VariedFrames::make(VariedKind kind, uint8_t (&out)[kMaxVariedFrame]) {
    Writer w(out);
    addresses(w);
    const bool pollFinal = below(5) == 0;
    const int ns = static_cast<int>(below(8)), nr = static_cast<int>(below(8));
    switch (kind) {
        case VariedKind::IText:
            w.byte(ax25::iControl(ns, nr, pollFinal));
            w.byte(kPidText);
            text(w, textLength(w.room()));
            break;
        case VariedKind::UIText:
            w.byte(ax25::uControl(ax25::Unnumbered::UI, pollFinal));
            w.byte(kPidText);
            text(w, textLength(w.room()));
            break;
        case VariedKind::Supervisory: {
            using ax25::Supervisory;
            const uint32_t r = below(100);
            const Supervisory s = r < 55   ? Supervisory::RR
                                  : r < 70 ? Supervisory::RNR
                                  : r < 90 ? Supervisory::REJ
                                           : Supervisory::SREJ;
            w.byte(ax25::sControl(s, nr, pollFinal));
            break;
        }
        case VariedKind::Unnumbered: {
            using ax25::Unnumbered;
            const uint32_t r = below(100);
            const Unnumbered u = r < 20   ? Unnumbered::SABM
                                 : r < 50 ? Unnumbered::UA
                                 : r < 65 ? Unnumbered::DISC
                                 : r < 77 ? Unnumbered::DM
                                 : r < 85 ? Unnumbered::FRMR
                                 : r < 90 ? Unnumbered::SABME
                                 : r < 95 ? Unnumbered::XID
                                          : Unnumbered::TEST;
            w.byte(ax25::uControl(u, pollFinal));
            if (u == Unnumbered::FRMR) {
                for (int i = 0; i < 3; ++i) w.byte(static_cast<uint8_t>(below(256)));
            } else if (u == Unnumbered::XID || u == Unnumbered::TEST) {
                const size_t extra = below(40);
                for (size_t i = 0; i < extra; ++i) w.byte(static_cast<uint8_t>(draw()));
            }
            break;
        }
        case VariedKind::NetRom:
            w.byte(below(10) < 7 ? ax25::iControl(ns, nr, pollFinal) : ax25::uControl(ax25::Unnumbered::UI, false));
            w.byte(kPidNetRom);
            netRom(w);
            break;
        case VariedKind::Nodes:
            w.byte(ax25::uControl(ax25::Unnumbered::UI, false));
            w.byte(kPidNetRom);
            nodes(w);
            break;
        case VariedKind::Ip: {
            w.byte(below(10) < 6 ? ax25::uControl(ax25::Unnumbered::UI, false) : ax25::iControl(ns, nr, pollFinal));
            w.byte(kPidIp);
            const uint8_t header[20] = {0x45, 0, 0, static_cast<uint8_t>(20 + below(230)), static_cast<uint8_t>(draw()),
                                        static_cast<uint8_t>(draw()), 0x40, 0, 64,
                                        static_cast<uint8_t>(below(3) == 0 ? 1 : below(2) == 0 ? 6 : 17),
                                        static_cast<uint8_t>(draw()), static_cast<uint8_t>(draw()), 44,
                                        static_cast<uint8_t>(below(256)), static_cast<uint8_t>(below(256)),
                                        static_cast<uint8_t>(below(256)), 44, static_cast<uint8_t>(below(256)),
                                        static_cast<uint8_t>(below(256)), static_cast<uint8_t>(below(256))};
            for (uint8_t b : header) w.byte(b);
            const size_t payload = textLength(w.room());
            for (size_t i = 0; i < payload; ++i) w.byte(static_cast<uint8_t>(draw()));
            break;
        }
        case VariedKind::Arp: {
            w.byte(ax25::uControl(ax25::Unnumbered::UI, false));
            w.byte(kPidArp);
            // AX.25 hardware (3), IPv4, address lengths 7 and 4, request or reply.
            for (uint8_t b : {uint8_t{0}, uint8_t{3}, uint8_t{8}, uint8_t{0}, uint8_t{7}, uint8_t{4}, uint8_t{0},
                              static_cast<uint8_t>(1 + below(2))})
                w.byte(b);
            for (int side = 0; side < 2; ++side) {
                w.address(kCalls[below(kCallCount)], static_cast<uint8_t>(below(16)), false, false);
                w.byte(44);
                for (int i = 0; i < 3; ++i) w.byte(static_cast<uint8_t>(below(256)));
            }
            break;
        }
    }
    return w.size();
}

}  // namespace molt::bench
