// Reading frames for the data link: which address fields are refused, the
// role and control field of what is read, and the way back along a path.
#include <gtest/gtest.h>

#include <string>

#include "switch/link/link_frame.h"
#include "tests/switch/link/link_rig.h"

namespace {

using kvx::ax25::FrameKind;
using kvx::test::Bytes;
using kvx::test::frameFrom;

Bytes withoutAddressEnd(Bytes f) {
    for (size_t at = 6; at < 14 + 7 * 8 && at < f.size(); at += 7) f[at] &= 0xFE;
    return f;
}

TEST(LinkFrame, RefusesWhatIsNotAFrame) {
    const std::vector<const char*> eight = {"D1", "D2", "D3", "D4", "D5", "D6", "D7", "D8"};
    struct Case {
        const char* name;
        Bytes frame;
    } cases[] = {
        {"empty", {}},
        {"addresses only", [] {
             Bytes f = frameFrom("UA R F");
             f.pop_back();
             return f;
         }()},
        {"no address end", withoutAddressEnd(frameFrom("UA R F"))},
        {"eight digipeaters", frameFrom("UA R F", "W2BBB", "W1AAA", {}, eight)},
        {"a destination that ends the field", [] {
             Bytes f = frameFrom("UA R F");
             f[6] |= 0x01;
             return f;
         }()},
        {"a source that is no callsign", [] {
             Bytes f = frameFrom("UA R F");
             f[7] = '*' << 1;
             return f;
         }()},
    };
    for (const Case& c : cases) {
        kvx::ax25::ParsedFrame parsed;
        EXPECT_FALSE(kvx::ax25::parseFrame(c.frame.data(), c.frame.size(), parsed)) << c.name;
    }
}

TEST(LinkFrame, ReadsRoleControlAndInformation) {
    struct Case {
        const char* frame;
        FrameKind kind;
        bool command;
        int ns, nr;
        bool pollFinal;
    } cases[] = {
        {"I s3 r5 C P", FrameKind::I, true, 3, 5, true},  {"RR r7 R F", FrameKind::RR, false, 0, 7, true},
        {"RNR r2 C", FrameKind::RNR, true, 0, 2, false},  {"REJ r4 R", FrameKind::REJ, false, 0, 4, false},
        {"SABM C P", FrameKind::SABM, true, 0, 0, true},  {"DISC C", FrameKind::DISC, true, 0, 0, false},
        {"DM R F", FrameKind::DM, false, 0, 0, true},     {"UA R", FrameKind::UA, false, 0, 0, false},
        {"FRMR R F", FrameKind::FRMR, false, 0, 0, true}, {"XID C P", FrameKind::XID, true, 0, 0, true},
        {"SABME C P", FrameKind::SABME, true, 0, 0, true}, {"SREJ r6 R F", FrameKind::SREJ, false, 0, 6, true},
        {"TEST C P", FrameKind::Unknown, true, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        const Bytes f = frameFrom(c.frame, "W2BBB-3", "W1AAA", kvx::test::Bytes{'h', 'i'});
        kvx::ax25::ParsedFrame p;
        ASSERT_TRUE(kvx::ax25::parseFrame(f.data(), f.size(), p));
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.command, c.command);
        EXPECT_EQ(p.ns, c.ns);
        EXPECT_EQ(p.nr, c.nr);
        EXPECT_EQ(p.pollFinal, c.pollFinal);
        EXPECT_TRUE(p.source == kvx::test::callsign("W2BBB-3"));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.info), p.infoLength), "hi");
        EXPECT_EQ(p.hasPid, c.kind == FrameKind::I);
    }
}

// A frame heard through digipeaters is for us only once the last has
// repeated it, and the answer goes back the other way round.
TEST(LinkFrame, PathBackAndRepeatedBits) {
    Bytes f = frameFrom("SABM C P", "W2BBB", "W1AAA", {}, {"W3DIG", "W4DIG-2"});
    kvx::ax25::ParsedFrame p;
    ASSERT_TRUE(kvx::ax25::parseFrame(f.data(), f.size(), p));
    EXPECT_TRUE(kvx::ax25::pathDone(p));
    f[20 + 7] &= 0x7F;  // the second digipeater has not sent it on yet
    ASSERT_TRUE(kvx::ax25::parseFrame(f.data(), f.size(), p));
    EXPECT_FALSE(kvx::ax25::pathDone(p));

    kvx::ax25::LinkAddress back;
    back.local = kvx::test::callsign("W1AAA");
    back.remote = p.source;
    back.path = kvx::ax25::returnPath(p);
    uint8_t out[kvx::ax25::kMaxLinkFrame];
    const size_t n = kvx::ax25::buildLinkFrame(out, sizeof out, back, kvx::ax25::Role::Response, 0x73);
    const Bytes expected = frameFrom("UA R F", "W1AAA", "W2BBB", {}, {"W4DIG-2", "W3DIG"});
    Bytes built(out, out + n);
    ASSERT_EQ(built.size(), expected.size());
    for (size_t i = 0; i < 2; ++i) built.at(20 + 7 * i) |= 0x80;  // as the digipeaters mark it
    EXPECT_EQ(built, expected);
}

}  // namespace
