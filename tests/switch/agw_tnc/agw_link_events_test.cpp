// How a link ends, told in the switch's own words whatever the AGW server
// said: the server's text only tells the backend which event it was.
#include <gtest/gtest.h>

#include <string>

#include "tests/switch/agw_tnc/agw_switch_rig.h"

namespace {

using namespace agwtest;

TEST_F(AgwSwitchTest, TheEndOfALinkIsToldInTheSwitchsWords) {
    enum class Before { Connecting, Connected, EndedHere };
    struct Case {
        const char* name;
        Before before;
        const char* serverText;
        const char* shown;
    };
    const Case cases[] = {
        {"no answer to the connect", Before::Connecting, "*** DISCONNECTED RETRYOUT With W2BBB\r", "*** Failure with W2BBB\r"},
        {"the connect refused", Before::Connecting, "*** DISCONNECTED From Station W2BBB\r", "*** BUSY from W2BBB\r"},
        {"ended by the far station", Before::Connected, "*** DISCONNECTED From Station W2BBB\r",
         "*** DISCONNECTED from W2BBB\r"},
        {"the far station gone silent", Before::Connected, "*** DISCONNECTED RETRYOUT With W2BBB\r",
         "*** Failure with W2BBB\r"},
        {"ended here", Before::EndedHere, "*** DISCONNECTED From Station W2BBB\r", "*** DISCONNECTED from W2BBB\r"},
        {"ended here, unanswered", Before::EndedHere, "*** DISCONNECTED RETRYOUT With W2BBB\r",
         "*** DISCONNECTED from W2BBB\r"},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before == Before::Connecting) {
            send("C W2BBB\r");
            ASSERT_TRUE(eventually([&] { return lastMessage().kind == 'C'; }, [&] { agw->upkeep(); }));
            ASSERT_EQ(received(), "");
            stateAfterAck();
        } else {
            connectTo("C W2BBB");
        }
        if (c.before == Before::EndedHere) {
            agw->sessionRequest(kHostPort, 2);
            ASSERT_TRUE(eventually([&] { return lastMessage().kind == 'd'; }, [&] { agw->upkeep(); }));
        }
        server.send('d', 0, "W2BBB", "W1AAA", std::string(c.serverText) + '\0');
        EXPECT_EQ(receivedUntil("\r"), c.shown);
        const molt::SwitchState state = stateAfterAck();
        EXPECT_EQ(state.dx, 1);
        EXPECT_EQ(state.cx, 0);
    }
}

}  // namespace
