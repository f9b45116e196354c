// One AGW client's unproto flood at a slow radio port (an in-memory TNC of
// 1200 bit/s whose air runs on a clock moved by hand): the port is never
// handed more than its bound of air time, another client's frame and a
// link's frame still go out in their turn, the link's T1 does not run out
// behind the flood, and what is beyond the flooder's share is dropped,
// counted and shown in its y count.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "switch/station/station_switch.h"
#include "tests/switch/fronts/agw_server/agw_server_rig.h"
#include "tests/switch/station/memory_radio.h"

namespace {

using agwtest::Client;
using agwtest::get32;
using kvx::test::Bytes;
using kvx::test::describe;
using kvx::test::frameFrom;

constexpr uint32_t kBitRate = 1200;
constexpr uint32_t kBoundMs = 2000;

class AgwFairness : public ::testing::Test {
protected:
    AgwFairness() {
        auto radios = std::make_unique<kvx::OwnedRadios>();
        auto port = std::make_unique<kvxtest::MemoryRadio>(1, clock, kBitRate, kBoundMs);
        radio = port.get();
        radios->add(std::move(port));
        kvx::StationSettings station;
        station.callsign = kvx::test::callsign("W1AAA");
        host = std::make_unique<kvx::StationSwitch>(
            std::make_unique<kvx::Station>(station, std::move(radios), kvx::SwitchEnvironment{ticks, clock, true}),
            true);
        uint8_t signature[5];
        opened = host->readSignature(molt::kDefaultInterrupt, signature);
        kvx::AgwServerSettings settings;
        settings.enabled = true;
        server = std::make_unique<kvx::AgwServer>(settings, passwords, host->station());
    }

    std::unique_ptr<Client> connect(const char* peer) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return nullptr;
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        if (!server->adopt(fds[0], peer)) return nullptr;
        return std::make_unique<Client>(fds[1]);
    }
    void step() {
        pollfd fds[kvx::kAgwServerMaxDescriptors];
        const int n = server->pollDescriptors(fds, kvx::kAgwServerMaxDescriptors);
        ::poll(fds, static_cast<nfds_t>(n), 0);
        server->serve(fds, n);
        host->upkeep();
        server->pump();
    }
    // Until `done`, the clock standing still; only the sockets are waited for.
    bool until(const std::function<bool()>& done, std::initializer_list<Client*> clients) {
        return kvxtest::eventually(done, [&] {
            step();
            for (Client* c : clients) c->read();
        });
    }
    // The answer to y for the client: its frames still to go on port 0.
    uint32_t portOutstanding(Client& c) {
        const int before = c.count('y');
        c.send('y');
        if (!until([&] { return c.count('y') > before; }, {&c})) return UINT32_MAX;
        const agwtest::Frame* last = nullptr;
        for (const auto& f : c.frames)
            if (f.kind == 'y') last = &f;
        return last->data.size() == 4 ? get32(last->data.data()) : UINT32_MAX;
    }
    size_t sentCount() const { return radio->sent.size(); }

    molt::MemoryClock ticks;
    molt::MemoryMonotonicClock clock;
    kvxtest::MemoryRadio* radio = nullptr;
    std::unique_ptr<kvx::StationSwitch> host;
    kvx::AgwPasswords passwords;
    std::unique_ptr<kvx::AgwServer> server;
    bool opened = false;
};

TEST_F(AgwFairness, AFloodKeepsNeitherAnotherClientsFrameNorALinksFrameOffTheAir) {
    ASSERT_TRUE(opened);
    auto flooder = connect("flooder"), other = connect("other"), linked = connect("linked");
    flooder->send('X', 0, "N1FLD");
    other->send('X', 0, "N2OTH");
    linked->send('X', 0, "N3LNK");
    linked->send('C', 0, "N3LNK", "W2BBB");
    ASSERT_TRUE(until([&] { return sentCount() == 1; }, {}));
    ASSERT_EQ(describe(radio->sent[0].frame.data(), radio->sent[0].frame.size()), "SABM C P");
    radio->hear(frameFrom("UA R F", "W2BBB", "N3LNK"));
    ASSERT_TRUE(until([&] { return linked->first('C') != nullptr; }, {linked.get()}));
    clock.advance(1000);  // the SABM's air is over

    // 40 frames of 100 bytes, 0.8 s of air each: the port takes what
    // starts within its bound, the flooder's share of the queue 8 more, and
    // the rest is dropped and counted.
    constexpr int kFlood = 40;
    const Bytes text(100, 'f');
    testing::internal::CaptureStderr();
    for (int i = 0; i < kFlood; ++i) flooder->send('M', 0, "N1FLD", "CQ", text);
    const bool settled = until([&] { return server->framesDropped() + sentCount() - 1 + 8 == kFlood; }, {flooder.get()});
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(settled);
    const std::string told = "AGW client flooder: a frame for AGW port 0 (radio port 1) was dropped";
    EXPECT_NE(log.find(told), std::string::npos) << log;
    EXPECT_EQ(log.find(told), log.rfind(told)) << "a flood of drops is said once in 10 s, not once a frame";
    const size_t handedAtOnce = sentCount() - 1;
    EXPECT_EQ(handedAtOnce, 3u) << "0, 0.8 and 1.6 s of air start within 2 s";
    EXPECT_EQ(portOutstanding(*flooder), 8u) << "its share waits, and y says so";

    // The other client's frame and the link's line come while the port is full.
    const Bytes mine = {'m', 'y', ' ', 't', 'u', 'r', 'n'};
    other->send('M', 0, "N2OTH", "CQ", mine);
    linked->send('D', 0, "N3LNK", "W2BBB", agwtest::bytesOf("hello\r"), 0xF0);
    ASSERT_TRUE(until([&] { return portOutstanding(*other) == 1 && portOutstanding(*linked) == 1; },
                      {other.get(), linked.get()}));
    EXPECT_EQ(sentCount(), 1 + handedAtOnce) << "nothing is handed while the port holds its bound";

    // The air moves on: the link's frame first, then a frame each in turn.
    // The far station acknowledges the link's frame as soon as it hears it.
    const size_t before = sentCount();
    int otherAt = -1, linkAt = -1;
    for (int ms = 0; ms < 20000 && sentCount() < before + 8 + 2; ms += 100) {
        clock.advance(100);
        step();
        for (size_t i = before; i < sentCount(); ++i) {
            const auto& f = radio->sent[i].frame;
            const std::string what = describe(f.data(), f.size());
            if (what == "UI C" && Bytes(f.end() - static_cast<long>(mine.size()), f.end()) == mine)
                otherAt = static_cast<int>(i - before);
            if (what.rfind("I s0", 0) == 0 && linkAt < 0) {
                linkAt = static_cast<int>(i - before);
                radio->hear(frameFrom("RR r1 R", "W2BBB", "N3LNK"));
            }
        }
    }
    EXPECT_EQ(linkAt, 0) << "links before bulk unproto";
    EXPECT_GE(otherAt, 1);
    EXPECT_LE(otherAt, 2) << "at most one of the flooder's frames before it";
    EXPECT_EQ(sentCount(), before + 8 + 2) << "the flooder's share went out too";
    for (const auto& s : radio->sent) EXPECT_LT(s.heldMs, kBoundMs) << "handed while the port held its bound";

    // The link's frame went once: its T1 did not run out behind the flood.
    int linkFrames = 0;
    for (size_t i = before; i < sentCount(); ++i)
        linkFrames += describe(radio->sent[i].frame.data(), radio->sent[i].frame.size()).rfind("I ", 0) == 0;
    EXPECT_EQ(linkFrames, 1);
    EXPECT_EQ(portOutstanding(*flooder), 0u);
    EXPECT_EQ(portOutstanding(*linked), 0u);
    EXPECT_EQ(server->framesDropped(), static_cast<uint64_t>(kFlood) - handedAtOnce - 8);
}

}  // namespace
