// The simulator's far stations under more than they can answer at once, and
// under a terminal that stops taking what it is delivered: every reply comes,
// whole and in order, once the terminal takes it; none is dropped.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/switch/radios/sim/sim_rig.h"

namespace {

using kvx::test::SimRig;

std::string lineNumber(int n) {
    char text[80];
    std::snprintf(text, sizeof text, "line %04d, and some text to make the echo a long one", n);
    return text;
}

TEST(SimFlow, EveryReplyOfTheFarStationComesInOrder) {
    struct Case {
        const char* name;
        int lines;
        bool terminalStalls;  // takes no text while the lines are sent and a minute after
    };
    const Case cases[] = {
        {"more lines than the station answers at once", 300, false},
        {"the terminal stalled meanwhile", 300, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRig rig;
        rig.start();
        rig.send("C W1ECHO");
        ASSERT_TRUE(rig.runUntil("every line comes back\r", 5));
        rig.received.clear();

        std::string expected;
        for (int i = 0; i < c.lines; ++i) {
            const std::string line = lineNumber(i) + "\r";
            expected += line;
            if (c.terminalStalls) {
                rig.sim.sendData(rig.port, reinterpret_cast<const uint8_t*>(line.data()),
                                 static_cast<uint16_t>(line.size()));
            } else {
                rig.send(lineNumber(i));
            }
        }
        if (c.terminalStalls) {
            // Its other requests go on.
            for (int i = 0; i < 60 * 20; ++i) {
                rig.advanceMilliseconds(50);
                rig.sim.getState(rig.port);
            }
        }
        EXPECT_TRUE(rig.runUntil(lineNumber(c.lines - 1) + "\r", 600));
        EXPECT_TRUE(rig.received == expected) << "received " << rig.received.size() << " of " << expected.size()
                                              << " bytes";
        EXPECT_EQ(rig.sim.droppedBytes(rig.port), 0u);
    }
}

}  // namespace
