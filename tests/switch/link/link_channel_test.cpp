// Two of our data links against each other, v2.0 and then v2.2, over a
// simulated radio channel that loses a tenth of the frames, sends some twice
// and delays each by a bounded, random time (in the order sent, as one radio channel does). Each
// side moves 100 KB to the other through a small receive buffer that a slow
// reader empties, so the busy condition comes and goes; then one side
// disconnects. All in simulated time: nothing sleeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "switch/link/link.h"
#include "tests/switch/link/link_rig.h"

namespace {

using kvx::ax25::Link;
using kvx::ax25::LinkState;
using kvx::test::Bytes;

constexpr size_t kPayload = 100 * 1024;
constexpr size_t kReaderBuffer = 2048;
constexpr size_t kBusyBelow = 512;   // free bytes under which the reader says busy
constexpr size_t kReadyAbove = 1024;
constexpr uint64_t kReadEveryMs = 100;
constexpr size_t kReadChunk = 256;
constexpr uint64_t kReaderAwakeMs = 10000;  // then it looks away for a while
constexpr uint64_t kReaderAsleepMs = 8000;
constexpr uint64_t kGiveUpMs = 4ull * 3600 * 1000;

struct ChannelSettings {
    const char* name;
    int lossPercent;
    int duplicatePercent;
    uint32_t minDelayMs, maxDelayMs;
    std::vector<const char*> path;  // from the caller's side
    uint64_t seed;
};

// What one side sends: a counter pattern, so that a byte lost, doubled or
// out of place shows where.
Bytes payload(uint8_t salt) {
    Bytes b(kPayload);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>((i * 131 + i / 256 + salt) & 0xFF);
    return b;
}

class Station;

struct InFlight {
    uint64_t at;
    Bytes frame;
};

class Channel {
public:
    explicit Channel(const ChannelSettings& s) : s_(s), random_(s.seed) {}

    void transmit(int to, const Bytes& frame, uint64_t now) {
        ++sent_;
        if (percent() < s_.lossPercent) return;
        std::uniform_int_distribution<uint32_t> delay(s_.minDelayMs, s_.maxDelayMs);
        std::deque<InFlight>& q = queues_[to];
        uint64_t at = now + delay(random_);
        if (!q.empty()) at = std::max(at, q.back().at);  // one channel: nothing overtakes
        q.push_back({at, frame});
        if (percent() < s_.duplicatePercent) q.push_back({at, frame});
    }
    uint64_t next() const {
        uint64_t n = UINT64_MAX;
        for (const auto& q : queues_)
            if (!q.empty()) n = std::min(n, q.front().at);
        return n;
    }
    bool take(int to, uint64_t now, Bytes& out) {
        std::deque<InFlight>& q = queues_[to];
        if (q.empty() || q.front().at > now) return false;
        out = std::move(q.front().frame);
        q.pop_front();
        return true;
    }
    uint64_t framesSent() const { return sent_; }

private:
    int percent() { return static_cast<int>(random_() % 100); }

    ChannelSettings s_;
    std::mt19937_64 random_;
    std::deque<InFlight> queues_[2];
    uint64_t sent_ = 0;
};

// One end: its link, the bytes it still has to send, and a reader that
// takes what arrives from a small buffer at its own pace.
class Station : public kvx::ax25::LinkSink {
public:
    Station(int side, Channel& channel, const char* call, const Bytes& toSend, const kvx::ax25::LinkSettings& settings)
        : link(*this, settings), side_(side), channel_(channel), toSend_(toSend) {
        kvx::ax25::LinkAddress a;
        a.local = kvx::test::callsign(call);
        local_ = a.local;
        link.setAddress(a);
    }

    void linkTransmit(Link&, const uint8_t* frame, size_t length) override {
        channel_.transmit(1 - side_, Bytes(frame, frame + length), now_);
    }
    void linkReceived(Link&, const uint8_t* data, size_t length) override {
        if (buffered_.size() + length > kReaderBuffer) overflowed = true;
        buffered_.insert(buffered_.end(), data, data + length);
        // Said at once, before the next frame of the same burst, as the host ports do.
        if (kReaderBuffer - std::min(kReaderBuffer, buffered_.size()) < kBusyBelow) {
            busyNow_ = true;
            settleBusy();
        }
    }
    void linkEvent(Link& l, kvx::LinkEvent event) override {
        events.push_back(event);
        if (event == kvx::LinkEvent::Connected) sawVersion = l.extended() ? 22 : 20;
    }

    void hear(const Bytes& frame, const std::vector<const char*>& expectedPath, uint64_t now) {
        now_ = now;
        kvx::ax25::ParsedFrame f;
        ASSERT_TRUE(kvx::ax25::parseFrame(frame.data(), frame.size(), f));
        ASSERT_TRUE(f.destination == local_);
        ASSERT_EQ(f.digipeaterCount, static_cast<int>(expectedPath.size()));
        for (int i = 0; i < f.digipeaterCount; ++i) ASSERT_TRUE(f.digipeaters[i] == kvx::test::callsign(expectedPath[static_cast<size_t>(i)]));
        if (link.state() == LinkState::Disconnected &&
            (f.kind == kvx::ax25::FrameKind::SABM || f.kind == kvx::ax25::FrameKind::SABME)) {
            kvx::ax25::LinkAddress a = link.address();
            a.remote = f.source;
            a.path = kvx::ax25::returnPath(f);
            link.setAddress(a);
        }
        link.receive(f, now);
        settleBusy();
        feed();
    }

    void step(uint64_t now) {
        now_ = now;
        link.tick(now);
        if (now >= nextRead_) {
            nextRead_ = now + kReadEveryMs;
            if (now % (kReaderAwakeMs + kReaderAsleepMs) >= kReaderAwakeMs) nextRead_ = now + kReaderAsleepMs;
            const size_t n = std::min(kReadChunk, buffered_.size());
            delivered.insert(delivered.end(), buffered_.begin(), buffered_.begin() + static_cast<long>(n));
            buffered_.erase(buffered_.begin(), buffered_.begin() + static_cast<long>(n));
            if (kReaderBuffer - buffered_.size() >= kReadyAbove) busyNow_ = false;
        }
        settleBusy();
        feed();
    }
    uint64_t nextEvent() const { return std::min(link.nextDeadline(), buffered_.empty() ? UINT64_MAX : nextRead_); }

    void feed() {
        if (!link.up() && link.state() != LinkState::AwaitingConnection) return;
        while (sentUpTo_ < toSend_.size()) {
            const size_t n = link.send(toSend_.data() + sentUpTo_, std::min<size_t>(512, toSend_.size() - sentUpTo_), now_);
            if (n == 0) break;
            sentUpTo_ += n;
        }
    }
    bool allHandedOver() const { return sentUpTo_ == toSend_.size() && link.queued() == 0; }
    bool allDelivered(size_t expected) const { return delivered.size() + buffered_.size() == expected; }
    void readEverything() {
        delivered.insert(delivered.end(), buffered_.begin(), buffered_.end());
        buffered_.clear();
    }

    void setNow(uint64_t now) { now_ = now; }

    Link link;
    Bytes delivered;
    std::vector<kvx::LinkEvent> events;
    bool overflowed = false;
    int sawVersion = 0;
    bool wasBusy = false;

private:
    void settleBusy() {
        wasBusy = wasBusy || busyNow_;
        link.setOwnBusy(busyNow_, now_);
    }

    int side_;
    Channel& channel_;
    kvx::Callsign local_;
    const Bytes& toSend_;
    size_t sentUpTo_ = 0;
    Bytes buffered_;
    bool busyNow_ = false;
    uint64_t nextRead_ = 0;
    uint64_t now_ = 0;
};

const ChannelSettings kChannels[] = {
    {"direct, lossy", 10, 5, 10, 400, {}, 1},
    {"direct, lossy, other seed", 10, 5, 10, 400, {}, 7},
    {"two digipeaters, lossy", 10, 5, 30, 900, {"W3DIG", "W4DIG-2"}, 3},
    {"seven digipeaters", 2, 2, 30, 600, {"D1", "D2", "D3", "D4", "D5", "D6", "D7"}, 5},
};

TEST(LinkChannel, HundredKilobytesEachWayArriveWholeAndInOrder) {
    const Bytes fromA = payload(1), fromB = payload(77);
    for (const bool v22 : {false, true})
    for (const ChannelSettings& settings : kChannels) {
        SCOPED_TRACE(std::string(settings.name) + (v22 ? ", v2.2" : ", v2.0"));
        Channel channel(settings);
        kvx::ax25::LinkSettings linkSettings;
        linkSettings.version22 = v22;
        Station a(0, channel, "W1AAA", fromA, linkSettings), b(1, channel, "W2BBB", fromB, linkSettings);
        std::vector<const char*> backPath(settings.path.rbegin(), settings.path.rend());

        kvx::ax25::LinkAddress address = a.link.address();
        address.remote = kvx::test::callsign("W2BBB");
        for (const char* d : settings.path) address.path.calls[address.path.count++] = kvx::test::callsign(d);
        a.link.setAddress(address);

        uint64_t now = 0;
        a.setNow(now);
        a.link.connect(now);
        bool disconnectAsked = false;
        while (now < kGiveUpMs) {
            const uint64_t next = std::min({channel.next(), a.nextEvent(), b.nextEvent()});
            if (next == UINT64_MAX) break;  // nothing more can happen
            now = std::max(now, next);
            Bytes frame;
            // A frame crosses the channel with every digipeater's repeated bit set.
            while (channel.take(1, now, frame)) {
                for (size_t i = 0; i < settings.path.size(); ++i) frame[20 + 7 * i] |= 0x80;
                b.hear(frame, settings.path, now);
            }
            while (channel.take(0, now, frame)) {
                for (size_t i = 0; i < settings.path.size(); ++i) frame[20 + 7 * i] |= 0x80;
                a.hear(frame, backPath, now);
            }
            if (HasFatalFailure()) return;
            a.step(now);
            b.step(now);
            if (!disconnectAsked && a.allHandedOver() && b.allHandedOver() && a.allDelivered(kPayload) &&
                b.allDelivered(kPayload)) {
                disconnectAsked = true;
                a.link.disconnect(now);
            }
            if (disconnectAsked && a.link.state() == LinkState::Disconnected &&
                b.link.state() == LinkState::Disconnected && channel.next() == UINT64_MAX)
                break;
        }
        a.readEverything();
        b.readEverything();

        EXPECT_LT(now, kGiveUpMs) << "still running after simulated hours";
        EXPECT_FALSE(a.overflowed || b.overflowed) << "a busy reader was sent more than it could take";
        EXPECT_TRUE(a.wasBusy && b.wasBusy) << "the busy condition never came up";
        EXPECT_TRUE(b.delivered == fromA) << "A to B: " << b.delivered.size() << " bytes delivered";
        EXPECT_TRUE(a.delivered == fromB) << "B to A: " << a.delivered.size() << " bytes delivered";
        EXPECT_EQ(a.link.state(), LinkState::Disconnected);
        EXPECT_EQ(b.link.state(), LinkState::Disconnected);
        const std::vector<kvx::LinkEvent> upAndDown = {kvx::LinkEvent::Connected, kvx::LinkEvent::Disconnected};
        EXPECT_EQ(a.events, upAndDown);
        EXPECT_EQ(b.events, upAndDown);
        EXPECT_EQ(a.link.status().version, 20);  // the last state: down
        EXPECT_EQ(a.sawVersion, v22 ? 22 : 20);
        RecordProperty(std::string(settings.name) + (v22 ? " v2.2" : " v2.0"), std::to_string(channel.framesSent()) + " frames, " +
                                          std::to_string(now / 1000) + " s simulated");
    }
}

}  // namespace
