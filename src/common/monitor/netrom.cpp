// NET/ROM decoding. Header and opcode fields are read at fixed offsets of the
// information field whatever the length says (they end at offset 39, well
// inside the work copy); only NODES entries and INFO data depend on it.
#include "common/monitor/netrom.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "common/format/format.h"
#include "common/monitor/frame_line.h"
#include "common/monitor/monitor_record.h"

namespace molt {

namespace {

constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kNodesSignature = 0xFF;

// Offsets from the first byte of the information field.
namespace nodes {
constexpr int kAlias = 1;
constexpr int kAliasLength = 6;
constexpr int kFirstEntry = 7;
constexpr int kEntrySize = 21;
constexpr int kEntryAlias = 7;
constexpr int kEntryNeighbour = 13;
constexpr int kEntryQuality = 20;
constexpr int kHeaderLength = 28;  // 21 bytes up to the PID, the 0xFF and the alias
}  // namespace nodes

namespace header {
constexpr int kOrigin = 0;
constexpr int kDestination = 7;
constexpr int kTimeToLive = 14;
constexpr int kCircuitIndex = 15;
constexpr int kCircuitId = 16;
constexpr int kTxSequence = 17;
constexpr int kRxSequence = 18;
constexpr int kOpcode = 19;
constexpr int kWindow = 20;
constexpr int kUser = 21;
constexpr int kUserNode = 28;
constexpr int kTimeout = 35;
constexpr int kInfoData = 20;
constexpr int kIpTotalLength = 22;
constexpr int kIpProtocol = 29;
constexpr int kIpSource = 32;
constexpr int kIpDestination = 36;
constexpr int kConReqWithoutTimeout = 56;  // the adjusted length of a CON REQ that has no timeout
constexpr int kInfoHeaders = 41;           // adjusted length of an INFO frame with no data
}  // namespace header

constexpr uint8_t kChoke = 0x80;
constexpr uint8_t kNak = 0x40;
constexpr uint8_t kMoreFollows = 0x20;

enum Opcode : uint8_t {
    kIp = 0,
    kConnectRequest = 1,
    kConnectAck = 2,
    kDisconnectRequest = 3,
    kDisconnectAck = 4,
    kInfo = 5,
    kInfoAck = 6,
};

// The NET/ROM header line, the longest: " NET/ROM", CR and indent, two
// callsigns, ttl and circuit, then a CON REQ's fields (an IP summary's
// are shorter), the CR, and room for the stores past the end.
constexpr size_t kHeaderMost = 11 + 9 + 4 + 9 + 5 + 3 + 5 + 4 + (13 + 3 + 1 + 9 + 4 + 9 + 5 + 3) + 1 + 16;

// "  ", an alias of 6 and ":", a callsign, " via ", a callsign, " qlty=",
// three digits and the CR, and room for the stores past the end.
constexpr size_t kEntryMost = 2 + 7 + 9 + 5 + 9 + 6 + 3 + 1 + 16;

// How many of the alias's six characters come before its first blank.
size_t aliasLength(const uint8_t* alias) {
    static_assert(std::endian::native == std::endian::little, "the first byte in memory is the word's lowest");
    constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    uint32_t low, high;
    std::memcpy(&low, alias, sizeof low);
    std::memcpy(&high, alias + 2, sizeof high);
    const uint64_t blanks = (low | uint64_t{high} << 16) ^ (kOnes * ' ');
    // The lowest flag of the zero-byte test is exact; the seventh byte stops it.
    const uint64_t flags = ((blanks - kOnes) & ~blanks & kHighs) | uint64_t{0x80} << (8 * nodes::kAliasLength);
    return static_cast<size_t>(std::countr_zero(flags)) / 8;
}

void printNodesBroadcast(LineBuffer& out, const uint8_t* info, int infoStart, int adjustedLength) {
    out.put(" NODES broadcast from ");
    out.put(info + nodes::kAlias, nodes::kAliasLength);
    out.put(kCR);
    // Only whole entries are shown: a trailing partial entry is dropped, a
    // negative count shows the header line alone, and an entry must lie wholly
    // inside the work copy.
    const int count = adjustedLength - nodes::kHeaderLength;
    if (count < nodes::kEntrySize) return;
    int entries = count / nodes::kEntrySize;
    const int room = (kMonitorCopySize - infoStart - nodes::kFirstEntry) / nodes::kEntrySize;
    if (entries > room) entries = room;
    for (int k = 0; k < entries; ++k) {
        const uint8_t* entry = info + nodes::kFirstEntry + nodes::kEntrySize * k;
        // Stored through one cursor into room for the longest entry.
        uint8_t* at = out.space(kEntryMost);
        at[0] = ' ';
        at[1] = ' ';
        at += 2;
        // The alias up to its first blank and a colon, nothing where it
        // begins with one: stored whole and the cursor moved by its length.
        const uint8_t* alias = entry + nodes::kEntryAlias;
        const size_t length = aliasLength(alias);
        std::memcpy(at, alias, nodes::kAliasLength);
        at[length] = ':';
        at += length + (length != 0 ? 1 : 0);
        at = storeCallsign(entry, at);
        at = storeLiteral(" via ", at);
        at = storeCallsign(entry + nodes::kEntryNeighbour, at);
        at = storeLiteral(" qlty=", at);
        at = storeDecimalByte(entry[nodes::kEntryQuality], at);
        *at++ = kCR;
        out.end(at);
    }
}

// "B", "N", "M" for the choke, NAK and more-follows bits of the opcode
// byte: each letter stored, and kept by its bit.
uint8_t* storeNetRomFlags(uint8_t* at, uint8_t opcodeByte) {
    *at = 'B';
    at += (opcodeByte & kChoke) != 0 ? 1 : 0;
    *at = 'N';
    at += (opcodeByte & kNak) != 0 ? 1 : 0;
    *at = 'M';
    at += (opcodeByte & kMoreFollows) != 0 ? 1 : 0;
    return at;
}

}  // namespace

void decodeNetRom(LineBuffer& out, const MonitorSettings& settings, const uint8_t* work, uint16_t infoStart,
                  int adjustedLength) {
    const uint8_t* info = work + infoStart;
    if (info[0] == kNodesSignature) {
        printNodesBroadcast(out, info, infoStart, adjustedLength);
        return;
    }

    // Stored through one cursor into room for the longest header (a CON
    // REQ's or an IP summary's).
    uint8_t* at = out.space(kHeaderMost);
    // One piece: the AX.25 line ends with the word and the header line begins
    // with its indent, wherever the output column stood.
    at = storeLiteral(" NET/ROM\r  ", at);
    at = storeCallsign(info + header::kOrigin, at);
    at = storeLiteral(" to ", at);
    at = storeCallsign(info + header::kDestination, at);
    at = storeLiteral(" ttl=", at);
    at = storeDecimalByte(info[header::kTimeToLive], at);
    at = storeLiteral(" cct=", at);
    at = storeHexByte(info[header::kCircuitIndex], at);
    at = storeHexByte(info[header::kCircuitId], at);

    const uint8_t netromOpcodeByte = info[header::kOpcode];
    switch (netromOpcodeByte & 0x0F) {
        case kConnectRequest:
            at = storeLiteral(" <CON REQ> w=", at);
            at = storeDecimalByte(info[header::kWindow], at);
            *at++ = ' ';
            at = storeCallsign(info + header::kUser, at);
            at = storeLiteral(" at ", at);
            at = storeCallsign(info + header::kUserNode, at);
            if (adjustedLength != header::kConReqWithoutTimeout) {
                // Only the low byte of the timeout is shown: 300 shows as 44.
                at = storeLiteral(" t/o=", at);
                at = storeDecimalByte(info[header::kTimeout], at);
            }
            break;
        case kConnectAck:
            if (netromOpcodeByte & kChoke) {
                at = storeLiteral(" <CON NAK> - BUSY", at);
                break;
            }
            at = storeLiteral(" <CON ACK> w=", at);
            at = storeDecimalByte(info[header::kWindow], at);
            at = storeLiteral(" my cct=", at);
            at = storeHexByte(info[header::kTxSequence], at);
            at = storeHexByte(info[header::kRxSequence], at);
            break;
        case kDisconnectRequest:
            at = storeLiteral(" <DISC REQ>", at);
            break;
        case kDisconnectAck:
            at = storeLiteral(" <DISC ACK>", at);
            break;
        case kInfo: {
            at = storeLiteral(" <INFO S", at);
            at = storeDecimalByte(info[header::kTxSequence], at);
            at = storeLiteral(" R", at);
            at = storeDecimalByte(info[header::kRxSequence], at);
            *at++ = '>';
            at = storeNetRomFlags(at, netromOpcodeByte);
            out.end(at);
            // A length field too small for the headers shows no data.
            const int count = adjustedLength < header::kInfoHeaders ? 0 : adjustedLength - header::kInfoHeaders;
            printInfoText(out, settings, work, static_cast<uint16_t>(infoStart + header::kInfoData),
                          static_cast<uint16_t>(count));
            return;
        }
        case kInfoAck:
            at = storeLiteral(" <INFO ACK R", at);
            at = storeDecimalByte(info[header::kRxSequence], at);
            *at++ = '>';
            at = storeNetRomFlags(at, netromOpcodeByte);
            break;
        case kIp:
            at = storeLiteral(" <IP> ", at);
            at = storeDottedQuad(info + header::kIpSource, at);
            *at++ = '>';
            at = storeDottedQuad(info + header::kIpDestination, at);
            at = storeLiteral(" LEN: ", at);
            at = storeHexByte(info[header::kIpTotalLength], at);
            at = storeHexByte(info[header::kIpTotalLength + 1], at);
            *at++ = ' ';
            at = storeDecimalByte(info[header::kIpProtocol], at);
            break;
        default:
            at = storeLiteral(" <\?\?\?\?>", at);  // escaped: "??>" would be a trigraph
            break;
    }
    *at++ = kCR;
    out.end(at);
}

}  // namespace molt
