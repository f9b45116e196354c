// The status of a station on the simulator with traffic the test makes and
// counts itself: a link to the echo station that carries a line each way,
// and a UI frame by way of a digipeater on another port. The JSON, the
// --status lines and the hour of traffic show what happened, and the next
// minute moves it along. The air runs on the in-memory clock.
#include <gtest/gtest.h>

#include <string>

#include "switch/fronts/status/status_json.h"
#include "switch/fronts/status/status_text.h"
#include "tests/switch/fronts/web/web_rig.h"

namespace {

using webtest::Rig;

// The JSON object of the array `name` that holds `key`, as text.
std::string objectWith(const std::string& json, const std::string& name, const std::string& key) {
    const size_t array = json.find("\"" + name + "\":[");
    if (array == std::string::npos) return "";
    const size_t at = json.find(key, array);
    if (at == std::string::npos) return "";
    const size_t open = json.rfind('{', at);
    const size_t close = json.find('}', at);
    return json.substr(open, close - open + 1);
}

std::string jsonOf(kvx::status::Snapshot& s) {
    static char bytes[128 * 1024];
    kvx::status::TextBuffer out(bytes, sizeof bytes);
    kvx::status::writeJson(s, out);
    EXPECT_FALSE(out.overflowed());
    return std::string(out.data(), out.size());
}

class Lines : public kvx::status::LineSink {
public:
    bool line(const char* text) override {
        all += text;
        all += '\n';
        return true;
    }
    std::string all;
};

TEST(StationStatus, ALinkAndAFrameOfKnownTrafficAsTheJsonAndTheLinesShowThem) {
    Rig rig;
    ASSERT_TRUE(rig.opened);
    const int slot = rig.linkTo("W1ECHO");
    ASSERT_GE(slot, 0) << "the echo station never answered";
    const std::string hello = "hello from the test\r";
    ASSERT_EQ(rig.core().sendOnLink(slot, reinterpret_cast<const uint8_t*>(hello.data()), hello.size()),
              hello.size());
    for (int i = 0; i < 3000 && (rig.holder.received.empty() || rig.core().link(slot)->outstanding() != 0); ++i)
        rig.advanceMs(10);
    ASSERT_FALSE(rig.holder.received.empty()) << "no echo";
    const std::string info = "CQ via a digipeater";
    kvx::ax25::LinkPath via;
    via.calls[0] = kvx::test::callsign("W1DIG");
    via.count = 1;
    ASSERT_TRUE(rig.core().sendUnprotoFrom(2, kvx::test::callsign("N0CALL"), kvx::test::callsign("CQ"), via, 0xF0,
                                           reinterpret_cast<const uint8_t*>(info.data()), info.size()));
    rig.advanceMs(100);

    auto s = std::make_unique<kvx::status::Snapshot>();
    rig.fill(*s);
    const std::string json = jsonOf(*s);

    EXPECT_NE(json.find("\"station\":\"N0CALL\""), std::string::npos) << json;
    const std::string link = objectWith(json, "links", "\"remote\":\"W1ECHO\"");
    ASSERT_FALSE(link.empty()) << json;
    for (const std::string& want :
         {std::string("\"port\":1"), std::string("\"local\":\"N0CALL\""), std::string("\"state\":\"connected\""),
          // As the link agreed with the echo station, which speaks v2.2.
          std::string("\"version\":\"2.2\""),
          "\"window\":" + std::to_string(rig.core().link(slot)->status().window), std::string("\"srej\":true"),
          std::string("\"negotiated\":true"), std::string("\"outstanding\":0"),
          "\"bytes_sent\":" + std::to_string(hello.size()),
          "\"bytes_received\":" + std::to_string(rig.holder.received.size())})
        EXPECT_NE(link.find(want), std::string::npos) << want << " in " << link;
    EXPECT_GT(s->links[0].roundTripMs, 0u);

    // Port 1 heard only the echo station: the port's count, its minute and
    // the heard list's count of it are three tallies of the same frames.
    ASSERT_GE(s->portCount, 2);
    const kvx::status::RadioPortStatus& one = s->ports[0];
    EXPECT_GT(one.heard, 0u);
    EXPECT_EQ(one.heardPerMinute[kvx::status::kMinutes - 1], one.heard);
    const std::string echo = objectWith(json, "heard", "\"callsign\":\"W1ECHO\"");
    EXPECT_NE(echo.find("\"port\":1,"), std::string::npos) << echo;
    EXPECT_NE(echo.find("\"frames\":" + std::to_string(one.heard)), std::string::npos) << echo << json;
    // Port 2 sent the one UI frame and heard nothing.
    const std::string two = objectWith(json, "ports", "\"port\":2");
    EXPECT_NE(two.find("\"heard\":0,\"sent\":1"), std::string::npos) << two;
    EXPECT_EQ(s->ports[1].sentPerMinute[kvx::status::kMinutes - 1], 1u);
    EXPECT_TRUE(one.open);
    EXPECT_NE(objectWith(json, "ports", "\"port\":1").find("\"open\":true"), std::string::npos);

    Lines lines;
    kvx::status::writeStatusLines(*s, lines);
    EXPECT_NE(lines.all.find("link N0CALL>W1ECHO port 1"), std::string::npos) << lines.all;
    EXPECT_NE(lines.all.find("v2.2 connected  k 32  n1 128  srej (xid)"), std::string::npos) << lines.all;
    EXPECT_NE(lines.all.find("bytes " + std::to_string(hello.size()) + "/" +
                             std::to_string(rig.holder.received.size())),
              std::string::npos)
        << lines.all;
    EXPECT_NE(lines.all.find("heard W1ECHO    port 1"), std::string::npos) << lines.all;

    // A minute on, the frames are last minute's and this one is empty.
    rig.advanceMs(60000);
    rig.fill(*s);
    EXPECT_EQ(s->ports[1].sentPerMinute[kvx::status::kMinutes - 1], 0u);
    EXPECT_EQ(s->ports[1].sentPerMinute[kvx::status::kMinutes - 2], 1u);
    EXPECT_GE(s->uptimeSeconds, 60u);
}

}  // namespace
