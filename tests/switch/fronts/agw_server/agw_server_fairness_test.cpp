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
    explicit AgwFairness(bool resident = true) {
        auto radios = std::make_unique<kvx::OwnedRadios>();
        auto port = std::make_unique<kvxtest::MemoryRadio>(1, clock, kBitRate, kBoundMs);
        radio = port.get();
        radios->add(std::move(port));
        kvx::StationSettings station;
        station.callsign = kvx::test::callsign("W1AAA");
        station.link.version22 = false;  // the link's frames are read as v2.0
        host = std::make_unique<kvx::StationSwitch>(
            std::make_unique<kvx::Station>(station, std::move(radios), kvx::SwitchEnvironment{ticks, clock, resident}),
            resident);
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
    // A line typed on a host port, and what the port has been told since.
    void typed(uint8_t hostPort, const std::string& line) {
        host->sessionRequest(hostPort, 1);
        host->sendData(hostPort, reinterpret_cast<const uint8_t*>(line.data()), static_cast<uint16_t>(line.size()));
        step();
        uint8_t buffer[350];
        for (uint16_t n; (n = host->receiveData(hostPort, buffer, sizeof buffer)) != 0;)
            replies.append(reinterpret_cast<char*>(buffer), n);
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
    std::string replies;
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

// The host ports have a share of their own: the operator's U lines go out
// in their turn beside a flood, and one beyond the share is answered.
TEST_F(AgwFairness, TheHostPortsUnprotoFramesHaveTheirTurnAndTheirShare) {
    ASSERT_TRUE(opened);
    constexpr uint8_t kHostPort = 1;
    host->setPortFlags(kHostPort, 2, 0x80);
    host->setPortFlags(kHostPort, 2, 0x80);
    auto flooder = connect("flooder");
    flooder->send('X', 0, "N1FLD");
    for (int i = 0; i < 20; ++i) flooder->send('M', 0, "N1FLD", "CQ", Bytes(100, 'f'));
    ASSERT_TRUE(until([&] { return server->framesDropped() > 0; }, {flooder.get()}));
    const size_t before = sentCount();

    for (int i = 0; i < 9; ++i) typed(kHostPort, "U line " + std::to_string(i) + "\r");
    size_t sentToCq = 0;
    for (size_t at = 0; (at = replies.find("Sent to CQ on port 1\r", at)) != std::string::npos; ++at) ++sentToCq;
    EXPECT_EQ(sentToCq, 8u) << replies;
    EXPECT_NE(replies.find("Cannot send now\r"), std::string::npos) << replies;
    EXPECT_EQ(sentCount(), before) << "the port still holds its bound";

    int firstLine = -1;
    for (int ms = 0; ms < 20000 && firstLine < 0; ms += 100) {
        clock.advance(100);
        step();
        for (size_t i = before; i < sentCount() && firstLine < 0; ++i) {
            const auto& f = radio->sent[i].frame;
            if (std::string(f.end() - 6, f.end()) == "line 0") firstLine = static_cast<int>(i - before);
        }
    }
    EXPECT_GE(firstLine, 0);
    EXPECT_LE(firstLine, 1) << "at most one of the flooder's frames before it";
}

// A switch that is no resident closes its radios when the last terminal
// goes: a link's DISC still goes out, past the bound, and the unproto
// frames still waiting are dropped, not sent when the radio opens again.
class AgwFairnessNotResident : public AgwFairness {
protected:
    AgwFairnessNotResident() : AgwFairness(false) {}
};

TEST_F(AgwFairnessNotResident, ALinksLastFrameGoesWhenTheRadiosCloseAndTheRestIsDropped) {
    ASSERT_TRUE(opened);
    constexpr uint8_t kHostPort = 1;
    host->setPortFlags(kHostPort, 2, 0x80);
    host->setPortFlags(kHostPort, 2, 0x80);
    typed(kHostPort, "C W2BBB\r");
    ASSERT_TRUE(until([&] { return sentCount() == 1; }, {}));
    radio->hear(frameFrom("UA R F", "W2BBB", "W1AAA"));
    ASSERT_TRUE(kvxtest::eventually([&] {
        typed(kHostPort, "");
        return replies.find("*** CONNECTED to W2BBB") != std::string::npos;
    }));
    for (int i = 0; i < 11; ++i) host->station().sendUnproto(1, kvx::test::callsign("CQ"), std::string(100, 'u'));
    const size_t handed = sentCount();
    ASSERT_EQ(host->station().framesQueued(1, kvx::TransmitQueue::kHostPorts), 8);
    const uint64_t notSentBefore = host->station().counts().notSent;

    host->setPortFlags(kHostPort, 0, 0);  // the terminal goes: its link is let go, the radios closed
    ASSERT_EQ(sentCount(), handed + 1) << "the DISC, and nothing else";
    EXPECT_EQ(describe(radio->sent.back().frame.data(), radio->sent.back().frame.size()), "DISC C P");
    EXPECT_EQ(host->station().framesQueued(1, kvx::TransmitQueue::kHostPorts), 0);
    EXPECT_EQ(host->station().counts().notSent, notSentBefore + 8);
}

}  // namespace
