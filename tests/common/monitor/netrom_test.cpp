// NET/ROM frames: the transport header with every opcode, NODES broadcasts
// and what a length field that does not fit them shows.
#include <gtest/gtest.h>

#include "tests/common/monitor/monitor_fixture.h"

namespace molt::test {
namespace {

// What comes before the opcode part for every frame of the Opcodes table and for the short INFO
// frame. It holds only with netRomFrame's route and control byte, a clock and tick stamp of zero,
// and a header with ttl 7 and circuit bytes 1 and 2, so a change to one of these needs the same
// change here.
constexpr const char* kLinePrefix = "00:00:00R N0CALL>N9NEXT Port=1 <I C S0 R0> NET/ROM\r  N7ORIG to N8DEST ttl=7 cct=0102";

RecordBuilder netRomFrame(const Bytes& info) {
    RecordBuilder frame;
    frame.to("N9NEXT").from("N0CALL").control(0x00).pid(0xCF).info(info);
    return frame;
}

TEST(NetRom, InfoFrameWithMoreFollows) {
    MonitorFixture m;
    // The high word of the clock is the hour and the record's stamp counts ticks within it, at
    // about 18.2 a second: 1820 ticks are 100 seconds, giving 12:01:40.
    m.clock.ticks = 12u << 16;
    Bytes info = netRomHeader("N7ORIG", "N8DEST", 25, 0x12, 0x34, 5, 3, 0x25);
    info += bytesOf("Data line\r");
    RecordBuilder frame;
    // Control 0x64 holds S in bits 1-3 (2) and R in bits 5-7 (3). These are the link's own
    // numbers, apart from the S5 R3 of the transport header.
    frame.to("N9NEXT", 0, true).from("N0CALL", 0, false).control(0x64).pid(0xCF).info(info).tickStamp(1820);
    // The field counts the 5 bytes before the frame too: 5 + 14 of addresses + 2 of control and
    // PID + 20 of header + 10 of data. Only the low byte is looked at, enough below 256.
    ASSERT_EQ(frame.record()[record::kLength], 51);
    EXPECT_EQ(m.show(frame),
              "12:01:40R N0CALL>N9NEXT Port=1 <I C S2 R3> NET/ROM\r"
              "  N7ORIG to N8DEST ttl=25 cct=1234 <INFO S5 R3>M:\r"
              "Data line\r");
}

TEST(NetRom, NodesBroadcastWithTwoEntries) {
    MonitorFixture m;
    m.clock.ticks = 9u << 16;
    const Bytes info = nodesBroadcast("NODE1", {nodesEntry("N2CALL", "ALIAS2", "N3CALL", 200),
                                                nodesEntry("N4CALL", "", "N5CALL", 7)});
    RecordBuilder frame;
    frame.to("NODES", 0, true).from("N0CALL").control(0x03).pid(0xCF).info(info).tickStamp(100);
    // 5 + 14 + 2, then 7 for the signature and sender's alias, then two entries of 21.
    ASSERT_EQ(frame.record()[record::kLength], 70);
    EXPECT_EQ(m.show(frame),
              "09:00:05R N0CALL>NODES Port=1 <UI C> NODES broadcast from NODE1 \r"
              "  ALIAS2:N2CALL via N3CALL qlty=200\r"
              "  N4CALL via N5CALL qlty=7\r");
}

TEST(NetRom, Opcodes) {
    struct Case {
        const char* name;
        uint8_t opcodeByte;
        Bytes after;   // the bytes after the 20-byte header
        std::string expected;  // after the circuit
    };
    // The window, the user and the node make 15 bytes, which bring the length field to 56. The two
    // timeout bytes added below make it 58, and the timeout is shown only then.
    Bytes conReq{4};
    conReq += ax25Address("USER", 3);
    conReq += ax25Address("NODE");
    Bytes conReqTimeout = conReq;
    conReqTimeout.insert(conReqTimeout.end(), {180, 0});
    Bytes conReqLongTimeout = conReq;
    conReqLongTimeout.insert(conReqLongTimeout.end(), {0x2C, 0x01});  // 300
    // Of this IP header the line shows bytes 2-3 as the length in hexadecimal, byte 9 as the
    // protocol in decimal, and the addresses at bytes 12 and 16.
    Bytes ip = {0x45, 0x00, 0x01, 0x54, 0, 0, 0, 0, 64, 6, 0, 0, 44, 1, 2, 3, 44, 4, 5, 6};
    // In the opcode byte 0x80 shows as B, 0x40 as N and 0x20 as M, so 0xE5 is INFO with all three;
    // on a CON ACK, 0x80 makes it a CON NAK. Data without a final CR get one, and data that end in
    // one get no second. The question marks are escaped because two of them before > can be read
    // as a trigraph.
    const Case cases[] = {
        {"CON REQ without timeout (L 56)", 0x01, conReq, " <CON REQ> w=4 USER-3 at NODE\r"},
        {"CON REQ with timeout (L 58)", 0x01, conReqTimeout, " <CON REQ> w=4 USER-3 at NODE t/o=180\r"},
        {"CON REQ shows the timeout's low byte", 0x01, conReqLongTimeout, " <CON REQ> w=4 USER-3 at NODE t/o=44\r"},
        {"CON ACK", 0x02, {4}, " <CON ACK> w=4 my cct=0A0B\r"},
        {"CON NAK busy", 0x82, {4}, " <CON NAK> - BUSY\r"},
        {"DISC REQ", 0x03, {}, " <DISC REQ>\r"},
        {"DISC ACK", 0x04, {}, " <DISC ACK>\r"},
        {"INFO", 0x05, bytesOf("hi\r"), " <INFO S10 R11>:\rhi\r"},
        {"INFO without data", 0x05, {}, " <INFO S10 R11>:\r"},
        {"INFO with all flags", 0xE5, bytesOf("x"), " <INFO S10 R11>BNM:\rx\r"},
        {"INFO ignores bit 4", 0x15, bytesOf("x"), " <INFO S10 R11>:\rx\r"},
        {"INFO ACK", 0x06, {}, " <INFO ACK R11>\r"},
        {"INFO ACK choked", 0x86, {}, " <INFO ACK R11>B\r"},
        {"INFO ACK with NAK", 0x46, {}, " <INFO ACK R11>N\r"},
        {"INFO ACK, more follows", 0x26, {}, " <INFO ACK R11>M\r"},
        {"INFO ACK choked, more follows", 0xA6, {}, " <INFO ACK R11>BM\r"},
        {"IP", 0x00, ip, " <IP> 44.1.2.3>44.4.5.6 LEN: 0154 6\r"},
        {"opcode 7", 0x07, {}, " <\?\?\?\?>\r"},
        {"opcode 15", 0x0F, {}, " <\?\?\?\?>\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorFixture m;
        // The sequence bytes 10 and 11 serve two readings: S10 R11 in the INFO cases, and the
        // circuit 0A0B in a CON ACK.
        Bytes info = netRomHeader("N7ORIG", "N8DEST", 7, 0x01, 0x02, 10, 11, c.opcodeByte);
        info += c.after;
        EXPECT_EQ(m.show(netRomFrame(info)), std::string(kLinePrefix) + c.expected);
    }
}

TEST(NetRom, NodesBroadcasts) {
    const Bytes one = nodesEntry("N2CALL", "ALIAS2", "N3CALL", 200);
    const Bytes blank = nodesEntry("N4CALL", "", "N5CALL", 7);
    // ax25Address takes the first six characters of a call and has the SSID as its own argument,
    // so the "-1" is not in the entry and the line shows plain N7CALL.
    const Bytes shortAlias = nodesEntry("N6CALL", "AB", "N7CALL-1", 0);
    const Bytes innerBlank = nodesEntry("N8CALL", "A BCDE", "N9CALL", 99);
    const std::string header = "00:00:00R N0CALL>NODES Port=1 <UI C> NODES broadcast from NODE1 \r";
    const std::string oneLine = "  ALIAS2:N2CALL via N3CALL qlty=200\r";
    const std::string blankLine = "  N4CALL via N5CALL qlty=7\r";
    struct Case {
        const char* name;
        Bytes info;
        int lengthField;  // -1: as the frame gives it
        std::string expected;
    };
    // The length field comes to 69, which leaves 41 bytes after the 28 before the entries: one
    // entry of 21 and 20 bytes over.
    Bytes partial = nodesBroadcast("NODE1", {one});
    partial.resize(partial.size() + 20, 'z');  // not a whole entry
    const Case cases[] = {
        {"no entry", nodesBroadcast("NODE1", {}), -1, header},
        {"one entry, six-character alias", nodesBroadcast("NODE1", {one}), -1, header + oneLine},
        {"several entries, blank and short aliases", nodesBroadcast("NODE1", {one, blank, shortAlias, one}), -1,
         header + oneLine + blankLine + "  AB:N6CALL via N7CALL qlty=0\r" + oneLine},
        {"an alias ends at its first blank", nodesBroadcast("NODE1", {innerBlank, one}), -1,
         header + "  A:N8CALL via N9CALL qlty=99\r" + oneLine},
        {"partial entry dropped", partial, -1, header + oneLine},
        {"length field cuts the entries", nodesBroadcast("NODE1", {one, blank}), 28 + 21, header + oneLine},
        {"count below zero", nodesBroadcast("NODE1", {one}), 27, header},
        {"length field zero", nodesBroadcast("NODE1", {one}), 0, header},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorFixture m;
        RecordBuilder frame;
        frame.to("NODES").pid(0xCF).info(c.info);
        // Only the field changes; the entries stay in the record. With 28 + 21 the second entry is
        // there in full and must still not be shown.
        if (c.lengthField >= 0) frame.lengthField(static_cast<uint16_t>(c.lengthField));
        EXPECT_EQ(m.show(frame), c.expected);
    }
}

TEST(NetRom, NodesEntriesStayInsideTheWorkCopy) {
    // An oversized length field through seven digipeaters: entries start at
    // record offset 77, so 12 whole entries fit below offset 340, the last
    // ending at 329.
    MonitorFixture m;
    RecordBuilder frame;
    frame.to("NODES").pid(0xCF).lengthField(0xFFFF);
    for (int i = 0; i < 7; ++i) frame.via("D");
    std::vector<Bytes> entries(12, nodesEntry("N2CALL", "", "N3CALL", 1));
    frame.info(nodesBroadcast("NODE1", entries));
    Record record = frame.record();
    std::fill(record.begin() + 329, record.end(), 'Q');  // what a 13th entry would read
    // The fill also covers the tick stamp, so the time shown is not predictable and the checks
    // below leave it alone.
    const std::string out = m.show(record);
    size_t lines = 0;
    for (char c : out) lines += c == '\r';
    // One CR ends the frame line and one each of the 12 entries.
    EXPECT_EQ(lines, 13u);
    // An alias is sent unshifted, so one read from the fill would show as Qs, while a callsign
    // would show the shifted value, "(". No name in this frame has a Q.
    EXPECT_EQ(out.find('Q'), std::string::npos);
}

TEST(NetRom, InfoDataIsCutAtTheEndOfTheWorkCopy) {
    // Data start at record offset 90 behind seven digipeaters; an oversized
    // length field would take 256 bytes, to offset 346.
    MonitorFixture m;
    RecordBuilder frame;
    frame.to("N9NEXT").control(0x00).pid(0xCF).lengthField(0xFFFF);
    for (int i = 0; i < 7; ++i) frame.via("D");
    frame.info(netRomHeader("N7ORIG", "N8DEST", 7, 1, 2, 10, 11, 0x05));
    Record record = frame.record();
    // Puts 249 bytes of data at offsets 90 to 338, one short of the copy's last byte.
    std::fill(record.begin() + 90, record.begin() + 339, 'd');
    record[339] = '\r';  // the last byte of the copy ends the frame: no CR of its own follows
    std::fill(record.begin() + 340, record.end(), 'Q');  // beyond the work copy
    const std::string out = m.show(record);
    const std::string tail = "<INFO S10 R11>:\r" + std::string(249, 'd') + "\r";
    // Without this, a shorter output would make the subtraction below wrap round and substr throw.
    ASSERT_GE(out.size(), tail.size());
    // Only the end is compared, since the fills overwrote the tick stamp and with it the time on
    // the frame line.
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST(NetRom, InfoLengthFieldTooSmallForHeaders) {
    MonitorFixture m;
    Bytes info = netRomHeader("N7ORIG", "N8DEST", 7, 0x01, 0x02, 10, 11, 0x05);
    info += bytesOf("data");
    RecordBuilder frame = netRomFrame(info);
    frame.lengthField(40);  // one below the headers of an INFO frame
    // The headers take 5 + 14 + 2 + 20 = 41, so a field of 40 gives a data length of -1. It must
    // count as no data, not wrap to a large number, though four data bytes are in the record.
    EXPECT_EQ(m.show(frame), std::string(kLinePrefix) + " <INFO S10 R11>:\r");
}

}  // namespace
}  // namespace molt::test
