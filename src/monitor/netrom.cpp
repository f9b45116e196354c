// NET/ROM decoding. Header and opcode fields are read at fixed offsets of the
// information field whatever the length says (they end at offset 39, well
// inside the work copy); only NODES entries and INFO data depend on it.
#include "monitor/netrom.h"

#include "format/format.h"
#include "monitor/frame_line.h"
#include "monitor/monitor_record.h"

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

void printNodesBroadcast(CharSink& out, const uint8_t* info, int infoStart, int adjustedLength) {
    printString(out, " NODES broadcast from ");
    printCounted(out, info + nodes::kAlias, nodes::kAliasLength);
    out.emitChar(kCR);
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
        printString(out, "  ");
        const uint8_t* alias = entry + nodes::kEntryAlias;
        if (alias[0] != ' ') {
            int length = 0;
            while (length < nodes::kAliasLength && alias[length] != ' ') ++length;
            printCounted(out, alias, static_cast<size_t>(length));
            out.emitChar(':');
        }
        printCallsign(out, entry);
        printString(out, " via ");
        printCallsign(out, entry + nodes::kEntryNeighbour);
        printString(out, " qlty=");
        printDecimalByte(out, entry[nodes::kEntryQuality]);
        out.emitChar(kCR);
    }
}

}  // namespace

void printNetRomFlags(CharSink& out, uint8_t opcodeByte) {
    if (opcodeByte & kChoke) out.emitChar('B');
    if (opcodeByte & kNak) out.emitChar('N');
    if (opcodeByte & kMoreFollows) out.emitChar('M');
}

void decodeNetRom(CharSink& out, const MonitorSettings& settings, const uint8_t* work, uint16_t infoStart,
                  int adjustedLength) {
    const uint8_t* info = work + infoStart;
    if (info[0] == kNodesSignature) {
        printNodesBroadcast(out, info, infoStart, adjustedLength);
        return;
    }

    // One piece: the AX.25 line ends with the word and the header line begins
    // with its indent, wherever the output column stood.
    printString(out, " NET/ROM\r  ");
    printCallsign(out, info + header::kOrigin);
    printString(out, " to ");
    printCallsign(out, info + header::kDestination);
    printString(out, " ttl=");
    printDecimalByte(out, info[header::kTimeToLive]);
    printString(out, " cct=");
    printHexByte(out, info[header::kCircuitIndex]);
    printHexByte(out, info[header::kCircuitId]);

    const uint8_t netromOpcodeByte = info[header::kOpcode];
    switch (netromOpcodeByte & 0x0F) {
        case kConnectRequest:
            printString(out, " <CON REQ> w=");
            printDecimalByte(out, info[header::kWindow]);
            out.emitChar(' ');
            printCallsign(out, info + header::kUser);
            printString(out, " at ");
            printCallsign(out, info + header::kUserNode);
            if (adjustedLength != header::kConReqWithoutTimeout) {
                // Only the low byte of the timeout is shown: 300 shows as 44.
                printString(out, " t/o=");
                printDecimalByte(out, info[header::kTimeout]);
            }
            break;
        case kConnectAck:
            if (netromOpcodeByte & kChoke) {
                printString(out, " <CON NAK> - BUSY");
                break;
            }
            printString(out, " <CON ACK> w=");
            printDecimalByte(out, info[header::kWindow]);
            printString(out, " my cct=");
            printHexByte(out, info[header::kTxSequence]);
            printHexByte(out, info[header::kRxSequence]);
            break;
        case kDisconnectRequest:
            printString(out, " <DISC REQ>");
            break;
        case kDisconnectAck:
            printString(out, " <DISC ACK>");
            break;
        case kInfo: {
            printString(out, " <INFO S");
            printDecimalByte(out, info[header::kTxSequence]);
            printString(out, " R");
            printDecimalByte(out, info[header::kRxSequence]);
            out.emitChar('>');
            printNetRomFlags(out, netromOpcodeByte);
            // A length field too small for the headers shows no data.
            const int count = adjustedLength < header::kInfoHeaders ? 0 : adjustedLength - header::kInfoHeaders;
            printInfoText(out, settings, work, static_cast<uint16_t>(infoStart + header::kInfoData),
                          static_cast<uint16_t>(count));
            return;
        }
        case kInfoAck:
            printString(out, " <INFO ACK R");
            printDecimalByte(out, info[header::kRxSequence]);
            out.emitChar('>');
            printNetRomFlags(out, netromOpcodeByte);
            break;
        case kIp:
            printString(out, " <IP> ");
            printDottedQuad(out, info + header::kIpSource);
            out.emitChar('>');
            printDottedQuad(out, info + header::kIpDestination);
            printString(out, " LEN: ");
            printHexByte(out, info[header::kIpTotalLength]);
            printHexByte(out, info[header::kIpTotalLength + 1]);
            out.emitChar(' ');
            printDecimalByte(out, info[header::kIpProtocol]);
            break;
        default:
            printString(out, " <\?\?\?\?>");  // escaped: "??>" would be a trigraph
            break;
    }
    out.emitChar(kCR);
}

}  // namespace molt
