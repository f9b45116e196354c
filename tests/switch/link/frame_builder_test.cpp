// Callsigns and AX.25 frames as the substitute switches build them.
#include "switch/link/frame_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvx {
namespace {

TEST(Callsign, ParsesWhatOperatorsTypeAndRefusesTheRest) {
    struct Case {
        const char* text;
        bool ok;
        const char* written;
    };
    const Case cases[] = {
        {"W1BBS", true, "W1BBS"},   {"w1bbs-1", true, "W1BBS-1"}, {"N0CALL-15", true, "N0CALL-15"},
        {"K1ABC-0", true, "K1ABC"}, {"CQ", true, "CQ"},           {"N0CALL-16", false, ""},
        {"N0CALLX", false, ""},     {"", false, ""},              {"-1", false, ""},
        {"W1BBS-", false, ""},      {"W1BBS-1A", false, ""},      {"W1 BS", false, ""},
        {"W1BBS-123", false, ""},
    };
    for (const Case& c : cases) {
        Callsign call;
        ASSERT_EQ(parseCallsign(c.text, call), c.ok) << c.text;
        if (!c.ok) continue;
        char out[kCallsignTextSize];
        call.format(out);
        EXPECT_STREQ(out, c.written) << c.text;
    }
}

Callsign call(const char* s) {
    Callsign c;
    parseCallsign(s, c);
    return c;
}

TEST(FrameBuilder, ShiftsCallsignsAndMarksTheAddressField) {
    const Callsign digis[2] = {call("W1HIL"), call("WIDE2-2")};
    uint8_t buffer[64];
    ax25::FrameBuilder frame(buffer, sizeof buffer);
    frame.addresses(call("CQ"), call("N0CALL-1"), ax25::Role::Command, digis, 2, 1)
        .control(ax25::uControl(ax25::Unnumbered::UI, false))
        .pid(ax25::kPidNoLayer3)
        .bytes("hi", 2);
    ASSERT_FALSE(frame.overflowed());
    const std::vector<uint8_t> expected = {
        'C' << 1, 'Q' << 1, 0x40, 0x40, 0x40, 0x40, 0xE0,           // CQ, command: C bit set
        'N' << 1, '0' << 1, 'C' << 1, 'A' << 1, 'L' << 1, 'L' << 1, 0x62,  // SSID 1, C bit clear
        'W' << 1, '1' << 1, 'H' << 1, 'I' << 1, 'L' << 1, 0x40, 0xE0,      // repeated
        'W' << 1, 'I' << 1, 'D' << 1, 'E' << 1, '2' << 1, 0x40, 0x65,      // SSID 2, last address
        0x03, 0xF0, 'h', 'i'};
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + frame.size()), expected);

    Callsign back;
    ASSERT_TRUE(ax25::decodeAddress(buffer + 7, back));
    EXPECT_EQ(back, call("N0CALL-1"));
    EXPECT_FALSE(ax25::decodeAddress(buffer + 28, back));  // control and PID are not an address
}

TEST(FrameBuilder, MarksResponsesAndVersionOneAndStopsWhenFull) {
    uint8_t buffer[14];
    ax25::FrameBuilder response(buffer, sizeof buffer);
    response.addresses(call("A1"), call("B2"), ax25::Role::Response);
    EXPECT_EQ(buffer[6] & 0x80, 0);
    EXPECT_EQ(buffer[13], 0xE1);
    ax25::FrameBuilder v1(buffer, sizeof buffer);
    v1.addresses(call("A1"), call("B2"), ax25::Role::Version1);
    EXPECT_EQ(buffer[6], 0x60);
    EXPECT_EQ(buffer[13], 0x61);
    EXPECT_FALSE(v1.overflowed());
    v1.control(0x03);
    EXPECT_TRUE(v1.overflowed());
}

TEST(FrameBuilder, MakesTheModuloEightControlBytes) {
    EXPECT_EQ(ax25::iControl(3, 5, false), 0xA6);
    EXPECT_EQ(ax25::iControl(2, 3, true), 0x74);
    EXPECT_EQ(ax25::sControl(ax25::Supervisory::RR, 1, true), 0x31);
    EXPECT_EQ(ax25::sControl(ax25::Supervisory::REJ, 7, false), 0xE9);
    EXPECT_EQ(ax25::sControl(ax25::Supervisory::RNR, 0, false), 0x05);
    EXPECT_EQ(ax25::uControl(ax25::Unnumbered::SABM, true), 0x3F);
    EXPECT_EQ(ax25::uControl(ax25::Unnumbered::UA, true), 0x73);
    EXPECT_EQ(ax25::uControl(ax25::Unnumbered::DISC, true), 0x53);
    EXPECT_EQ(ax25::uControl(ax25::Unnumbered::DM, true), 0x1F);
    EXPECT_EQ(ax25::uControl(ax25::Unnumbered::FRMR, false), 0x87);
}

}  // namespace
}  // namespace kvx
