// A link whose owner says its radio port is full: new I frames wait in the
// link with their T1 not started, acknowledgements still go, and resume()
// sends them, T1 running from then.
#include <gtest/gtest.h>

#include <string>

#include "switch/link/link.h"
#include "tests/switch/link/link_rig.h"

namespace {

using kvx::test::frameFrom;

struct HoldingSink : kvx::test::RecordingSink {
    bool linkMayTransmit(const kvx::ax25::Link&) override { return mayTransmit; }
    bool mayTransmit = true;
};

kvx::ax25::ParsedFrame parsed(const kvx::test::Bytes& bytes) {
    kvx::ax25::ParsedFrame f;
    EXPECT_TRUE(kvx::ax25::parseFrame(bytes.data(), bytes.size(), f));
    return f;
}

TEST(LinkHold, IFramesWaitInTheLinkWhileThePortIsFullAndTheirT1StartsWhenTheyGo) {
    HoldingSink sink;
    kvx::ax25::LinkSettings settings;
    settings.version22 = false;  // the far station's frames here are v2.0
    kvx::ax25::Link link(sink, settings);
    kvx::ax25::LinkAddress a;
    a.local = kvx::test::callsign("W1AAA");
    a.remote = kvx::test::callsign("W2BBB");
    link.setAddress(a);
    uint64_t now = 1000;
    link.connect(now);
    const kvx::test::Bytes ua = frameFrom("UA R F"), info = frameFrom("I s0 r0 C", "W2BBB", "W1AAA", {'h', 'i'});
    link.receive(parsed(ua), now);
    ASSERT_TRUE(link.up());
    sink.clear();

    sink.mayTransmit = false;
    const std::string line = "hello\r";
    EXPECT_EQ(link.send(reinterpret_cast<const uint8_t*>(line.data()), line.size(), now), line.size());
    EXPECT_EQ(sink.sentText(), "") << "held in the link";
    EXPECT_EQ(link.outstanding(), 0);
    // Far longer than T1: no retry is due for a frame that has not gone.
    for (int i = 0; i < 10; ++i) {
        now += settings.t1Ms;
        link.tick(now);
    }
    EXPECT_EQ(sink.sentText(), "");
    EXPECT_EQ(link.retryCount(), 0);
    link.receive(parsed(info), now);
    now += settings.t2Ms;
    link.tick(now);
    EXPECT_EQ(sink.sentText(), "RR r1 R") << "an acknowledgement is no new I frame";
    EXPECT_EQ(sink.received, "hi");
    sink.clear();

    sink.mayTransmit = true;
    link.resume(now);
    EXPECT_EQ(sink.sentText(), "I s0 r1 C");
    EXPECT_EQ(link.nextDeadline(), now + link.currentT1()) << "T1 from when the frame went";
}

}  // namespace
