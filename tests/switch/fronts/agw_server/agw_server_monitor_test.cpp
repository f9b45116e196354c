// What AGW clients monitor: frames heard as text and raw, the station's own
// transmissions as T text only, to the clients that asked and only while
// they ask; and the AGW clients' frames in the host ports' monitor.
#include <gtest/gtest.h>

#include "switch/agw_tnc/agw_own_frame.h"
#include "tests/switch/fronts/agw_server/agw_server_rig.h"

namespace {

using agwtest::Client;
using agwtest::Frame;
using agwtest::Rig;
using agwtest::bytesOf;
using kvx::test::Bytes;
using kvx::test::frameFrom;

class AgwMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.opened);
        watcher->send('m');
        watcher->send('k');
        rig.kiss->setPortFlags(1, 2, 0x80);  // a terminal's host port, monitoring
        rig.until([] { return false; }, {watcher.get()}, 50);
    }

    Rig rig;
    std::unique_ptr<Client> watcher = rig.connect();
    std::unique_ptr<Client> quiet = rig.connect();
};

TEST_F(AgwMonitorTest, AHeardFrameComesAsTextAndRawToTheClientThatAsked) {
    const Bytes heard = frameFrom("UI C", "W2BBB", "CQ", bytesOf("hello"), {"W3DIG"});
    rig.hear(heard);
    ASSERT_TRUE(rig.until([&] { return watcher->first('U') && watcher->first('K'); }, {watcher.get(), quiet.get()}));
    const Frame* text = watcher->first('U');
    EXPECT_EQ(text->port, 0);
    EXPECT_EQ(text->from, "W2BBB");
    EXPECT_EQ(text->to, "CQ");
    const std::string t = text->text();
    EXPECT_EQ(t.substr(0, t.find('[')), " 1:Fm W2BBB To CQ Via W3DIG* <UI pid=F0 Len=5 P=0 >") << t;
    EXPECT_EQ(t.substr(t.find(']')), std::string("]\rhello\r\0", 9));
    EXPECT_EQ(text->pid, 0) << "monitor text carries its PID in the text";
    const Frame* raw = watcher->first('K');
    ASSERT_EQ(raw->data.size(), heard.size() + 1);
    EXPECT_EQ(Bytes(raw->data.begin() + 1, raw->data.end()), heard);
    EXPECT_TRUE(quiet->frames.empty()) << "a client that did not ask is sent nothing";
}

TEST_F(AgwMonitorTest, TheStationsOwnFramesAreTTextThatRebuildsThemAndShowInTheTerminalsMonitor) {
    quiet->send('X', 0, "W1AGW");  // what it sends goes from its own callsign
    quiet->send('M', 0, "W1AGW", "CQ", bytesOf("from an AGW client"), 0xF0);
    ASSERT_TRUE(rig.tncGot(1));
    const Bytes onAir = rig.tnc.dataFrames().back();
    ASSERT_TRUE(rig.until([&] { return watcher->first('T') != nullptr; }, {watcher.get()}));
    EXPECT_EQ(watcher->first('K'), nullptr) << "an own frame is no heard one";
    const Frame* t = watcher->first('T');
    uint8_t rebuilt[400];
    const size_t n = kvx::rebuildOwnFrame(t->data.data(), t->data.size(), rebuilt, sizeof rebuilt);
    EXPECT_EQ(Bytes(rebuilt, rebuilt + n), onAir) << t->text();

    uint8_t record[molt::kMonitorFetchSize];
    ASSERT_NE(rig.kiss->fetchMonitorFrame(1, record), 0);
    EXPECT_EQ(record[molt::record::kPort], 1 | molt::kPortSentBit);
    EXPECT_EQ(Bytes(record + molt::record::kFrame, record + molt::record::kFrame + onAir.size()), onAir);
}

// Each kind of frame, as a link's traffic makes it, rebuilt by the client
// from its text into the bytes that went on the air.
TEST_F(AgwMonitorTest, EveryKindOfOwnFrameRebuildsFromItsText) {
    quiet->send('X', 0, "W1AGW");
    quiet->send('C', 0, "W1AGW", "W2BBB");
    ASSERT_TRUE(rig.tncGot(1));
    rig.hear(frameFrom("UA R F", "W2BBB", "W1AGW"));
    quiet->send('D', 0, "W1AGW", "W2BBB", bytesOf("data"), 0xF0);
    ASSERT_TRUE(rig.tncGot(2));
    rig.hear(frameFrom("RR r1 C P", "W2BBB", "W1AGW"));  // polls: answered RR F
    ASSERT_TRUE(rig.tncGot(3));
    ASSERT_TRUE(rig.until([&] { return watcher->count('T') >= 3; }, {watcher.get()}));
    const auto onAir = rig.tnc.dataFrames();
    int k = 0;
    for (const Frame& f : watcher->frames) {
        if (f.kind != 'T') continue;
        uint8_t rebuilt[400];
        const size_t n = kvx::rebuildOwnFrame(f.data.data(), f.data.size(), rebuilt, sizeof rebuilt);
        EXPECT_EQ(Bytes(rebuilt, rebuilt + n), onAir[static_cast<size_t>(k)]) << f.text();
        ++k;
    }
    EXPECT_EQ(k, 3);
}

TEST_F(AgwMonitorTest, MonitoringEndsWhenToggledOff) {
    watcher->send('m');
    watcher->send('k');
    rig.until([] { return false; }, {watcher.get()}, 50);
    watcher->frames.clear();
    quiet->send('m');
    rig.hear(frameFrom("UI C", "W2BBB", "CQ", bytesOf("after")));
    ASSERT_TRUE(rig.until([&] { return quiet->first('U') != nullptr; }, {quiet.get(), watcher.get()}));
    EXPECT_TRUE(watcher->frames.empty());
}

}  // namespace
