// Monitored frames as AGW monitor text: the frame's kind letter and its
// line, field by field, for each kind of frame and both roles.
#include "switch/fronts/agw_server/agw_monitor_text.h"

#include <gtest/gtest.h>

#include "tests/switch/link/link_rig.h"

namespace {

using kvx::test::Bytes;
using kvx::test::frameFrom;

TEST(AgwMonitorText, EachKindOfFrameHasItsLetterAndLine) {
    struct Case {
        Bytes frame;
        bool sent;
        char kind;
        const char* text;
    };
    const Bytes hello{'h', 'i'};
    const Case cases[] = {
        {frameFrom("I s3 r5 C P", "W2BBB", "W1AAA", hello), false, 'I',
         " 2:Fm W2BBB To W1AAA <I S3 R5 pid=0xF0 Len=2 P=1 >[12:34:56]\rhi\r"},
        {frameFrom("RR r2 R F", "W2BBB", "W1AAA"), false, 'S', " 2:Fm W2BBB To W1AAA <RR R2 F=1 >[12:34:56]\r"},
        {frameFrom("RNR r7 R", "W2BBB", "W1AAA"), false, 'S', " 2:Fm W2BBB To W1AAA <RNR R7 F=0 >[12:34:56]\r"},
        {frameFrom("REJ r1 C", "W2BBB", "W1AAA"), false, 'S', " 2:Fm W2BBB To W1AAA <REJ R1 P=0 >[12:34:56]\r"},
        {frameFrom("SABM C P", "W2BBB", "W1AAA"), false, 'S', " 2:Fm W2BBB To W1AAA <SABM P=1 >[12:34:56]\r"},
        {frameFrom("UA R F", "W1AAA", "W2BBB"), true, 'T', " 2:Fm W1AAA To W2BBB <UA F=1 >[12:34:56]\r"},
        {frameFrom("DM R F", "W2BBB", "W1AAA"), false, 'S', " 2:Fm W2BBB To W1AAA <DM F=1 >[12:34:56]\r"},
        {frameFrom("XID C P", "W2BBB", "W1AAA"), false, 'S', " 2:Fm W2BBB To W1AAA <XID P=1 >[12:34:56]\r"},
        {frameFrom("UI C", "W2BBB", "CQ", hello), false, 'U',
         " 2:Fm W2BBB To CQ <UI pid=F0 Len=2 P=0 >[12:34:56]\rhi\r"},
        {frameFrom("UI C", "W1AAA", "CQ", hello, {"W3DIG", "W4DIG"}), true, 'T',
         " 2:Fm W1AAA To CQ Via W3DIG*,W4DIG* <UI pid=F0 Len=2 P=0 >[12:34:56]\rhi\r"},
    };
    for (const Case& c : cases) {
        uint8_t out[kvx::kAgwMonitorTextSize];
        const kvx::AgwMonitorText t = kvx::agwMonitorText(c.frame.data(), c.frame.size(), 2, c.sent, "12:34:56", out);
        EXPECT_EQ(t.kind, c.kind) << c.text;
        // Every text ends in a NUL, as the software TNC's do.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), t.length), std::string(c.text) + '\0');
    }
}

TEST(AgwMonitorText, AVersionOneFrameNamesItsBitPF) {
    Bytes frame = frameFrom("UI C", "W2BBB", "CQ", Bytes{'x'});
    frame[6] &= 0x7F;  // both C bits clear
    uint8_t out[kvx::kAgwMonitorTextSize];
    const kvx::AgwMonitorText t = kvx::agwMonitorText(frame.data(), frame.size(), 1, false, "00:00:00", out);
    EXPECT_NE(std::string(reinterpret_cast<char*>(out), t.length).find(" PF=0 >"), std::string::npos);
}

TEST(AgwMonitorText, AFrameThatCannotBeReadHasNoText) {
    const Bytes cases[] = {Bytes{}, Bytes(10, 0x40), Bytes(14, 0x40)};
    for (const Bytes& b : cases) {
        uint8_t out[kvx::kAgwMonitorTextSize];
        EXPECT_EQ(kvx::agwMonitorText(b.data(), b.size(), 1, false, "00:00:00", out).kind, 0) << b.size();
    }
}

}  // namespace
