// The shared AX.25 vocabulary: control bytes built and taken apart again,
// against known bytes and against the link layer's reading of every control
// byte, and the SSID byte's bits against the address the link layer writes.
#include "common/ax25/ax25_vocabulary.h"

#include <gtest/gtest.h>

#include <set>

#include "switch/link/link_frame.h"

namespace molt::ax25 {
namespace {

constexpr Supervisory kSupervisoryKinds[] = {Supervisory::RR, Supervisory::RNR, Supervisory::REJ, Supervisory::SREJ};
constexpr Unnumbered kUnnumberedKinds[] = {Unnumbered::UI,   Unnumbered::DM,  Unnumbered::SABM,
                                           Unnumbered::DISC, Unnumbered::UA,  Unnumbered::SABME,
                                           Unnumbered::FRMR, Unnumbered::XID, Unnumbered::TEST};

TEST(Ax25Control, BuildsTheBytesStationsSend) {
    struct Case {
        const char* name;
        uint8_t built;
        uint8_t onTheAir;
    } cases[] = {
        {"SABM P", uControl(Unnumbered::SABM, true), 0x3F},
        {"UA F", uControl(Unnumbered::UA, true), 0x73},
        {"DISC P", uControl(Unnumbered::DISC, true), 0x53},
        {"DM F", uControl(Unnumbered::DM, true), 0x1F},
        {"UI", uControl(Unnumbered::UI, false), 0x03},
        {"FRMR", uControl(Unnumbered::FRMR, false), 0x87},
        {"RR R5 P", sControl(Supervisory::RR, 5, true), 0xB1},
        {"RNR R2", sControl(Supervisory::RNR, 2, false), 0x45},
        {"REJ R7 F", sControl(Supervisory::REJ, 7, true), 0xF9},
        {"I S4 R5", iControl(4, 5, false), 0xA8},
        {"I S7 R0 P", iControl(7, 0, true), 0x1E},
        {"I S9 R10 wraps", iControl(9, 10, false), iControl(1, 2, false)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.built, c.onTheAir) << c.name;
}

// Every byte one of the builders can make, taken apart again, gives back
// what it was built from; and no two built bytes are alike.
TEST(Ax25Control, EveryBuiltByteReadsBackAsBuilt) {
    std::set<uint8_t> seen;
    size_t built = 0;
    for (int p = 0; p < 2; ++p) {
        const bool poll = p == 1;
        for (int nr = 0; nr < kSequenceModulus; ++nr) {
            for (int ns = 0; ns < kSequenceModulus; ++ns) {
                const uint8_t c = iControl(ns, nr, poll);
                EXPECT_EQ(frameClass(c), FrameClass::Information) << int{c};
                EXPECT_EQ(sendSequence(c), ns) << int{c};
                EXPECT_EQ(receiveSequence(c), nr) << int{c};
                EXPECT_EQ(hasPollFinal(c), poll) << int{c};
                seen.insert(c);
                ++built;
            }
            for (Supervisory kind : kSupervisoryKinds) {
                const uint8_t c = sControl(kind, nr, poll);
                EXPECT_EQ(frameClass(c), FrameClass::Supervisory) << int{c};
                EXPECT_TRUE(is(c, kind)) << int{c};
                EXPECT_EQ(receiveSequence(c), nr) << int{c};
                EXPECT_EQ(hasPollFinal(c), poll) << int{c};
                seen.insert(c);
                ++built;
            }
        }
        for (Unnumbered kind : kUnnumberedKinds) {
            const uint8_t c = uControl(kind, poll);
            EXPECT_EQ(frameClass(c), FrameClass::Unnumbered) << int{c};
            EXPECT_TRUE(is(c, kind)) << int{c};
            EXPECT_EQ(hasPollFinal(c), poll) << int{c};
            for (Unnumbered other : kUnnumberedKinds) {
                if (other == kind) continue;
                EXPECT_FALSE(is(c, other)) << int{c};
            }
            seen.insert(c);
            ++built;
        }
    }
    EXPECT_EQ(seen.size(), built);
}

// The link layer reads every control byte as the vocabulary classifies it.
TEST(Ax25Control, TheLinkLayerReadsEveryByteAsTheVocabularyDoes) {
    kvx::Callsign destination, source;
    ASSERT_TRUE(kvx::parseCallsign("W2BBB", destination));
    ASSERT_TRUE(kvx::parseCallsign("W1AAA-3", source));
    const uint8_t info[] = {'h', 'i'};
    for (int value = 0; value < 256; ++value) {
        const auto c = static_cast<uint8_t>(value);
        uint8_t buffer[64];
        kvx::ax25::FrameBuilder frame(buffer, sizeof buffer);
        frame.addresses(destination, source, kvx::ax25::Role::Command).control(c).pid(kPidNoLayer3).bytes(info, 2);
        ASSERT_FALSE(frame.overflowed());
        kvx::ax25::ParsedFrame parsed;
        ASSERT_TRUE(kvx::ax25::parseFrame(buffer, frame.size(), parsed)) << value;

        using kvx::ax25::FrameKind;
        FrameKind expected = FrameKind::Unknown;
        switch (frameClass(c)) {
            case FrameClass::Information:
                expected = FrameKind::I;
                EXPECT_EQ(parsed.ns, sendSequence(c)) << value;
                EXPECT_EQ(parsed.nr, receiveSequence(c)) << value;
                break;
            case FrameClass::Supervisory:
                if (is(c, Supervisory::RR)) expected = FrameKind::RR;
                if (is(c, Supervisory::RNR)) expected = FrameKind::RNR;
                if (is(c, Supervisory::REJ)) expected = FrameKind::REJ;
                if (is(c, Supervisory::SREJ)) expected = FrameKind::SREJ;
                EXPECT_EQ(parsed.nr, receiveSequence(c)) << value;
                break;
            case FrameClass::Unnumbered:
                if (is(c, Unnumbered::UI)) expected = FrameKind::UI;
                if (is(c, Unnumbered::DM)) expected = FrameKind::DM;
                if (is(c, Unnumbered::SABM)) expected = FrameKind::SABM;
                if (is(c, Unnumbered::SABME)) expected = FrameKind::SABME;
                if (is(c, Unnumbered::XID)) expected = FrameKind::XID;
                if (is(c, Unnumbered::DISC)) expected = FrameKind::DISC;
                if (is(c, Unnumbered::UA)) expected = FrameKind::UA;
                if (is(c, Unnumbered::FRMR)) expected = FrameKind::FRMR;
                break;
        }
        EXPECT_EQ(parsed.kind, expected) << value;
        EXPECT_EQ(parsed.pollFinal, hasPollFinal(c)) << value;
        const bool carriesPid = expected == FrameKind::I || expected == FrameKind::UI;
        EXPECT_EQ(parsed.hasPid, carriesPid) << value;
        EXPECT_EQ(parsed.infoLength, carriesPid ? 2u : 3u) << value;
    }
}

// The SSID byte's fields are independent: each reads back whatever the
// others hold, as the link layer writes them.
TEST(Ax25Address, TheSsidByteHoldsItsFieldsApart) {
    for (uint8_t ssid = 0; ssid <= kSsidMax; ++ssid) {
        for (int bits = 0; bits < 4; ++bits) {
            const bool top = (bits & 1) != 0;
            const bool last = (bits & 2) != 0;
            kvx::Callsign call;
            ASSERT_TRUE(kvx::parseCallsign("N0CALL", call));
            call.ssid = ssid;
            uint8_t address[kAddressSize];
            kvx::ax25::encodeAddress(call, top, last, address);
            const uint8_t b = address[kSsidByte];
            EXPECT_EQ(ssidOf(b), ssid);
            EXPECT_EQ(b & kSsidBits, ssidField(ssid));
            EXPECT_EQ((b & kSsidTop) != 0, top);
            EXPECT_EQ((b & kSsidExtension) != 0, last);
            EXPECT_EQ(b & kSsidReserved, kSsidReserved);
            EXPECT_EQ(ssidOf(static_cast<uint8_t>(b ^ kSsidTop ^ kSsidExtension ^ kSsidReserved)), ssid);
            for (int i = 0; i < kCallsignChars; ++i) EXPECT_EQ(unshiftedChar(address[i]), "N0CALL"[i]);
        }
    }
    EXPECT_EQ(kSsidTop | kSsidReserved | kSsidBits | kSsidExtension, 0xFF);
    EXPECT_EQ(kSsidTop + kSsidReserved + kSsidBits + kSsidExtension, 0xFF);  // and no bit in two
}

TEST(Ax25Address, ShortCallsignsArePaddedWithShiftedBlanks) {
    kvx::Callsign call;
    ASSERT_TRUE(kvx::parseCallsign("CQ", call));
    uint8_t address[kAddressSize];
    kvx::ax25::encodeAddress(call, false, true, address);
    EXPECT_EQ(address[0], shiftedChar('C'));
    EXPECT_EQ(address[1], shiftedChar('Q'));
    for (int i = 2; i < kCallsignChars; ++i) EXPECT_EQ(address[i], kShiftedBlank) << i;
    EXPECT_EQ(kShiftedBlank, 0x40);
}

}  // namespace
}  // namespace molt::ax25
