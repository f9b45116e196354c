// NET/ROM decoding. Header and opcode fields are read at fixed offsets of the
// information field whatever the length says (they end at offset 39, well
// inside the work copy); only NODES entries and INFO data depend on it.
#include "common/monitor/netrom.h"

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
        out.put("  ");
        const uint8_t* alias = entry + nodes::kEntryAlias;
        if (alias[0] != ' ') {
            int length = 0;
            while (length < nodes::kAliasLength && alias[length] != ' ') ++length;
            out.put(alias, static_cast<size_t>(length));
            out.put(':');
        }
        out.callsign(entry);
        out.put(" via ");
        out.callsign(entry + nodes::kEntryNeighbour);
        out.put(" qlty=");
        out.decimalByte(entry[nodes::kEntryQuality]);
        out.put(kCR);
    }
}

}  // namespace

void printNetRomFlags(LineBuffer& out, uint8_t opcodeByte) {
    if (opcodeByte & kChoke) out.put('B');
    if (opcodeByte & kNak) out.put('N');
    if (opcodeByte & kMoreFollows) out.put('M');
}

void decodeNetRom(LineBuffer& out, const MonitorSettings& settings, const uint8_t* work, uint16_t infoStart,
                  int adjustedLength) {
    const uint8_t* info = work + infoStart;
    if (info[0] == kNodesSignature) {
        printNodesBroadcast(out, info, infoStart, adjustedLength);
        return;
    }

    // One piece: the AX.25 line ends with the word and the header line begins
    // with its indent, wherever the output column stood.
    out.put(" NET/ROM\r  ");
    out.callsign(info + header::kOrigin);
    out.put(" to ");
    out.callsign(info + header::kDestination);
    out.put(" ttl=");
    out.decimalByte(info[header::kTimeToLive]);
    out.put(" cct=");
    out.hexByte(info[header::kCircuitIndex]);
    out.hexByte(info[header::kCircuitId]);

    const uint8_t netromOpcodeByte = info[header::kOpcode];
    switch (netromOpcodeByte & 0x0F) {
        case kConnectRequest:
            out.put(" <CON REQ> w=");
            out.decimalByte(info[header::kWindow]);
            out.put(' ');
            out.callsign(info + header::kUser);
            out.put(" at ");
            out.callsign(info + header::kUserNode);
            if (adjustedLength != header::kConReqWithoutTimeout) {
                // Only the low byte of the timeout is shown: 300 shows as 44.
                out.put(" t/o=");
                out.decimalByte(info[header::kTimeout]);
            }
            break;
        case kConnectAck:
            if (netromOpcodeByte & kChoke) {
                out.put(" <CON NAK> - BUSY");
                break;
            }
            out.put(" <CON ACK> w=");
            out.decimalByte(info[header::kWindow]);
            out.put(" my cct=");
            out.hexByte(info[header::kTxSequence]);
            out.hexByte(info[header::kRxSequence]);
            break;
        case kDisconnectRequest:
            out.put(" <DISC REQ>");
            break;
        case kDisconnectAck:
            out.put(" <DISC ACK>");
            break;
        case kInfo: {
            out.put(" <INFO S");
            out.decimalByte(info[header::kTxSequence]);
            out.put(" R");
            out.decimalByte(info[header::kRxSequence]);
            out.put('>');
            printNetRomFlags(out, netromOpcodeByte);
            // A length field too small for the headers shows no data.
            const int count = adjustedLength < header::kInfoHeaders ? 0 : adjustedLength - header::kInfoHeaders;
            printInfoText(out, settings, work, static_cast<uint16_t>(infoStart + header::kInfoData),
                          static_cast<uint16_t>(count));
            return;
        }
        case kInfoAck:
            out.put(" <INFO ACK R");
            out.decimalByte(info[header::kRxSequence]);
            out.put('>');
            printNetRomFlags(out, netromOpcodeByte);
            break;
        case kIp:
            out.put(" <IP> ");
            out.dottedQuad(info + header::kIpSource);
            out.put('>');
            out.dottedQuad(info + header::kIpDestination);
            out.put(" LEN: ");
            out.hexByte(info[header::kIpTotalLength]);
            out.hexByte(info[header::kIpTotalLength + 1]);
            out.put(' ');
            out.decimalByte(info[header::kIpProtocol]);
            break;
        default:
            out.put(" <\?\?\?\?>");  // escaped: "??>" would be a trigraph
            break;
    }
    out.put(kCR);
}

}  // namespace molt
