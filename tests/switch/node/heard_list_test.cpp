// The heard list keeps, for each station, the path its last frame came by
// (the digipeaters and which had repeated it), and counts its frames.
#include <gtest/gtest.h>

#include "switch/node/heard_list.h"
#include "tests/switch/link/link_rig.h"

namespace {

TEST(HeardList, KeepsTheLastPathAStationWasHeardBy) {
    kvx::HeardList list;
    const kvx::Callsign via[2] = {kvx::test::callsign("W1DIG"), kvx::test::callsign("W2DIG-3")};
    const bool repeated[2] = {true, false};
    list.note(kvx::test::callsign("K1ABC"), 1, 1000, via, repeated, 2);
    kvx::HeardStation out[4];
    ASSERT_EQ(list.list(0, 2000, out, 4), 1);
    ASSERT_EQ(out[0].viaCount, 2);
    EXPECT_TRUE(out[0].via[1] == via[1]);
    EXPECT_TRUE(out[0].repeated[0]);
    EXPECT_FALSE(out[0].repeated[1]);
    // Heard again directly: the path is the new one, none.
    list.note(kvx::test::callsign("K1ABC"), 1, 3000);
    ASSERT_EQ(list.list(0, 3000, out, 4), 1);
    EXPECT_EQ(out[0].viaCount, 0);
    EXPECT_EQ(out[0].frames, 2u);
}

}  // namespace
