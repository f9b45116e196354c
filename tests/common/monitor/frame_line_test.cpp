// The AX.25 frame line: time stamp, route, port, control field and text.
#include <gtest/gtest.h>

#include "tests/common/monitor/monitor_fixture.h"

namespace molt::test {
namespace {

constexpr const char* kPrefix = "00:00:00R N0CALL>CQ Port=1 ";

TEST(FrameLine, IFrameThroughOneDigipeater) {
    MonitorFixture m;
    m.clock.ticks = (14u << 16) | 0x1234;
    RecordBuilder frame;
    frame.to("N1CALL", 0, true).from("N0CALL", 1, false).via("N2CALL", 2, true);
    frame.control(0xA6).pid(0xF0).info("Hello\r").tickStamp(41000);
    ASSERT_EQ(frame.record()[record::kLength], 34);
    EXPECT_EQ(m.show(frame), "14:37:32R N0CALL-1>N1CALL,N2CALL-2* Port=1 <I C S3 R5>:\rHello\r");
}

TEST(FrameLine, ControlFieldTable) {
    struct Case {
        const char* name;
        uint8_t control;
        bool destinationBit;
        bool sourceBit;
        bool withPid;
        const char* expected;  // after the prefix
    };
    const Case cases[] = {
        {"I command", 0xA6, true, false, true, "<I C S3 R5>:\rx\r"},
        {"I with poll", 0xB6, true, false, true, "<I C P S3 R5>:\rx\r"},
        {"I response with final", 0xFE, false, true, true, "<I R F S7 R7>:\rx\r"},
        {"I version 1", 0x00, true, true, true, "<I S0 R0>:\rx\r"},
        {"UI command", 0x03, true, false, true, "<UI C>:\rx\r"},
        {"UI with poll", 0x13, true, false, true, "<UI C P>:\rx\r"},
        {"UI version 1 clear bits", 0x03, false, false, true, "<UI>:\rx\r"},
        {"RR response final", 0x31, false, true, false, "<RR R F R1>\r"},
        {"RR command", 0xE1, true, false, false, "<RR C R7>\r"},
        {"RNR", 0x85, true, false, false, "<RNR C R4>\r"},
        {"REJ version 1", 0x69, false, false, false, "<REJ R3>\r"},
        {"SREJ is other supervisory", 0x0D, true, false, false, "<? C>\r"},
        {"other supervisory with poll", 0x1D, true, false, false, "<? C P>\r"},
        {"UA version 1", 0x63, true, true, false, "<UA>\r"},
        {"UA response final", 0x73, false, true, false, "<UA R F>\r"},
        {"DM", 0x0F, false, true, false, "<DM R>\r"},
        {"DM final", 0x1F, false, true, false, "<DM R F>\r"},
        {"SABM poll", 0x3F, true, false, false, "<C C P>\r"},
        {"DISC poll", 0x53, true, false, false, "<D C P>\r"},
        {"XID is other unnumbered", 0xAF, false, true, false, "<? R>\r"},
        {"SABME version 1", 0x6F, true, true, false, "<?>\r"},
        {"FRMR", 0x87, false, true, false, "<FRMR R>0102AB\r"},
        {"FRMR final", 0x97, false, true, false, "<FRMR R F>0102AB\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorFixture m;
        RecordBuilder frame;
        frame.to("CQ", 0, c.destinationBit).from("N0CALL", 0, c.sourceBit).control(c.control);
        if (c.withPid)
            frame.pid(0xF0).info("x");
        else
            frame.noPid().info(Bytes{0x01, 0x02, 0xAB});  // FRMR bytes; ignored by every other frame
        EXPECT_EQ(m.show(frame), std::string(kPrefix) + c.expected);
    }
}

TEST(FrameLine, TimeStampAndDirection) {
    struct Case {
        const char* name;
        uint32_t ticks;
        uint16_t tickStamp;
        uint8_t portByte;
        const char* expected;
    };
    const Case cases[] = {
        {"midnight", 0, 0, 0x01, "00:00:00R N0CALL>CQ Port=1 "},
        {"hour from counter, rest from stamp", 0x000F0003, 65500, 0x01, "15:59:58R N0CALL>CQ Port=1 "},
        {"the hour's last stamps read 59:59", 0x00020000, 65520, 0x01, "02:59:59R N0CALL>CQ Port=1 "},
        {"largest stamp", 0, 65535, 0x01, "00:59:59R N0CALL>CQ Port=1 "},
        {"hour byte above 99 shows two digits", 0x007B0000, 182, 0x01, "23:00:10R N0CALL>CQ Port=1 "},
        {"sent frame", 0, 0, 0x83, "00:00:00T N0CALL>CQ Port=3 "},
        {"port 16", 0, 0, 0x10, "00:00:00R N0CALL>CQ Port=16 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorFixture m;
        m.clock.ticks = c.ticks;
        EXPECT_EQ(m.show(RecordBuilder().control(0x13).tickStamp(c.tickStamp).port(c.portByte).info("")),
                  std::string(c.expected) + "<UI C P>:\r");
    }
}

// A frame stamped and shown at the same moment reads the clock's time of day,
// all day long: the hour from the counter, the rest from the stamp.
TEST(FrameLine, TimeStampReadsTheClock) {
    struct Case {
        const char* clock;
        uint32_t seconds, nanoseconds;
    };
    const Case cases[] = {
        {"00:00:00", 0, 0},
        {"10:00:00", 10 * 3600, 0},
        {"10:00:05", 10 * 3600 + 5, 0},
        {"10:59:59", 10 * 3600 + 59 * 60 + 59, 0},
        {"10:59:59", 10 * 3600 + 59 * 60 + 59, 900'000'000},
        {"14:37:32", 14 * 3600 + 37 * 60 + 32, 500'000'000},
        {"23:59:54", 86394, 0},
        {"23:59:59", 86399, 0},
        {"23:59:59", 86399, 940'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.clock) + " and " + std::to_string(c.nanoseconds) + " ns");
        MonitorFixture m;
        m.clock.ticks = ticksAtTimeOfDay(c.seconds, c.nanoseconds);
        const auto stamp = static_cast<uint16_t>(m.clock.ticks);
        EXPECT_EQ(m.show(RecordBuilder().control(0x03).tickStamp(stamp).info("")),
                  std::string(c.clock) + "R N0CALL>CQ Port=1 <UI C>:\r");
    }
}

TEST(FrameLine, RouteWithSevenDigipeaters) {
    MonitorFixture m;
    RecordBuilder frame;
    frame.to("APRS", 15).from("W1AW", 10);
    const char* calls[] = {"D1", "D2", "D3", "D4", "D5", "D6", "D7"};
    for (int i = 0; i < 7; ++i) frame.via(calls[i], static_cast<uint8_t>(i), i < 2);
    frame.control(0x03).pid(0xF0).info("x");
    EXPECT_EQ(m.show(frame),
              "00:00:00R W1AW-10>APRS-15,D1*,D2-1*,D3-2,D4-3,D5-4,D6-5,D7-6 Port=1 <UI C>:\rx\r");
}

TEST(FrameLine, InformationText) {
    struct Case {
        const char* name;
        Bytes info;
        int lengthField;  // -1: as the frame gives it
        uint8_t infoOnNewLine;
        std::string expected;  // after "<UI C>"
    };
    const Bytes longText(300, 'a');
    const Case cases[] = {
        {"empty field", {}, -1, 1, ":\r"},
        {"ends with its own CR", bytesOf("Hello\r"), -1, 1, ":\rHello\r"},
        {"gets a CR of its own", bytesOf("Hello"), -1, 1, ":\rHello\r"},
        {"text on the same line", bytesOf("Hello"), -1, 0, ":Hello\r"},
        {"control bytes dropped", Bytes{0x00, 'a', 0x07, 'b', 0x1A}, -1, 1, ":\rab\r"},
        {"CR then dropped byte", Bytes{'a', 0x0D, 0x00}, -1, 1, ":\ra\r\r"},
        {"LF, DEL and high bytes pass", Bytes{0x0A, 0x7F, 0xE9}, -1, 1, ":\r\n\x7F\xE9\r"},
        {"at most 256 bytes", longText, -1, 1, ":\r" + std::string(256, 'a') + "\r"},
        {"length field shorter than the text", bytesOf("abcdef"), 23, 1, ":\rab\r"},
        {"length field one below the headers", bytesOf("abcdef"), 20, 1, ":\r"},
        {"length field zero", bytesOf("abcdef"), 0, 1, ":\r"},
        {"oversized length field", bytesOf("abc"), 0xFFFF, 1, ":\rabc\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorFixture m;
        m.settings.infoOnNewLine = c.infoOnNewLine;
        RecordBuilder frame;
        frame.info(c.info);
        if (c.lengthField >= 0) frame.lengthField(static_cast<uint16_t>(c.lengthField));
        EXPECT_EQ(m.show(frame), std::string(kPrefix) + "<UI C>" + c.expected);
    }
}

TEST(FrameLine, LengthFieldBelowTheDigipeatersShowsEmptyText) {
    // 10 - 2 x 7 would wrap to a huge count; the frame shows nothing instead.
    MonitorFixture m;
    RecordBuilder frame;
    frame.via("D1").via("D2").info("abc").lengthField(10);
    EXPECT_EQ(m.show(frame), "00:00:00R N0CALL>CQ,D1,D2 Port=1 <UI C>:\r");
}

TEST(FrameLine, EachLineReachesTheSinkInOneRun) {
    // The session window takes a run in one call; a line handed over a
    // character or a field at a time costs a call for each.
    RecordBuilder digipeated;
    digipeated.to("N1CALL", 0, true).from("N0CALL", 1, false).via("N2CALL", 2, true).via("N3CALL");
    digipeated.control(0xA6).pid(0xF0).info("Hello\r\x01world");
    RecordBuilder supervisory;
    supervisory.to("N1CALL", 0, true).from("N0CALL").control(0xE1).noPid();
    RecordBuilder frmr;
    frmr.to("N1CALL").from("N0CALL", 0, true).control(0x87).noPid().info(Bytes{0x01, 0x02, 0xAB});
    RecordBuilder netRomInfo;
    Bytes info = netRomHeader("N7ORIG", "N8DEST", 25, 0x12, 0x34, 5, 3, 0x25);
    info += bytesOf("Data line\r");
    netRomInfo.to("N9NEXT").from("N0CALL").control(0x00).pid(0xCF).info(info);
    RecordBuilder nodes;
    std::vector<Bytes> entries;
    for (int k = 0; k < 12; ++k) entries.push_back(nodesEntry("N2CALL", "ALIAS2", "N3CALL", 200));
    nodes.to("NODES").from("N0CALL").control(0x03).pid(0xCF).info(nodesBroadcast("NODE1", entries));
    const struct {
        const char* name;
        const RecordBuilder& frame;
    } cases[] = {
        {"I through two digipeaters", digipeated}, {"RR", supervisory},   {"FRMR", frmr},
        {"NET/ROM INFO", netRomInfo},             {"NODES, twelve entries", nodes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorFixture m;
        ASSERT_FALSE(m.show(c.frame).empty());
        EXPECT_EQ(m.sink.calls, 1);
    }
}

}  // namespace
}  // namespace molt::test
