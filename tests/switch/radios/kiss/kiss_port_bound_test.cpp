// The air time a KISS port hands its TNC and the TNC has not yet sent stays
// within tx_queue_ms: reckoned at the port's bit rate for a TNC that reads
// everything into a queue of its own, and measured in what the kernel still
// holds for one that stops reading.
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "switch/radios/kiss/kiss_port.h"
#include "tests/support/loopback_tcp.h"
#include "tests/switch/agw_tnc/fake_agw_server.h"

namespace {

struct Quiet : kvx::RadioEvents {
    void radioFrame(kvx::RadioPort&, const uint8_t*, size_t) override {}
    void radioOpened(kvx::RadioPort&, bool) override {}
    void radioLost(kvx::RadioPort&, const std::string&) override {}
};

// A KISS port open to a TNC on loopback, which the test reads or leaves.
struct Tnc {
    explicit Tnc(kvx::KissPortSettings settings) : port((settings.tcpPort = listening(), settings), 1) {
        std::string error;
        opened = port.openNow(1000, error);
        tnc = ::accept(listener, nullptr, nullptr);
        port.want(true, 0);
    }
    ~Tnc() {
        ::close(tnc);
        ::close(listener);
    }
    uint16_t listening() {
        uint16_t at = 0;
        listener = kvxtest::bindLoopback(at);
        ::listen(listener, 1);
        return at;
    }
    size_t drain() {
        uint8_t buffer[65536];
        size_t n = 0;
        for (ssize_t got; (got = ::recv(tnc, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) n += static_cast<size_t>(got);
        return n;
    }

    int listener = -1;
    kvx::KissPort port;
    int tnc = -1;
    bool opened = false;
    Quiet events;
};

uint64_t airMs(size_t frameBytes, uint32_t bitRate) { return ((frameBytes + 4) * 8 * 1000 + bitRate - 1) / bitRate; }

TEST(KissPortBound, WhatIsHandedOnIsReckonedAtTheBitRate) {
    struct Case {
        uint32_t bitRate, boundMs;
        size_t length;
        uint64_t frames;  // that start within the bound
    } cases[] = {
        {1200, 2000, 100, 3},  // 694 ms each
        {9600, 1000, 20, 50},  // 20 ms each
        {300, 100, 256, 1},    // one frame longer than the bound still goes, alone
    };
    for (const Case& c : cases) {
        kvx::KissPortSettings settings;
        settings.bitRate = c.bitRate;
        settings.txQueueMs = c.boundMs;
        Tnc t(settings);
        ASSERT_TRUE(t.opened);
        const uint64_t start = 5000;
        t.port.service(start, t.events);
        const std::vector<uint8_t> frame(c.length, 0x41);
        uint64_t handed = 0;
        size_t read = 0;
        while (t.port.readyToSend(start) && handed < 1000) {
            ASSERT_TRUE(t.port.send(frame.data(), frame.size()));
            ++handed;
            read += t.drain();
        }
        EXPECT_EQ(handed, c.frames) << c.bitRate;
        const uint64_t air = c.frames * airMs(c.length, c.bitRate);
        EXPECT_EQ(t.port.heldMs(start), air) << c.bitRate;
        // The TNC took it all at once; only the reckoning holds the rest back.
        EXPECT_TRUE(kvxtest::eventually([&] { return (read += t.drain()) == handed * (c.length + 3); }));
        EXPECT_EQ(t.port.readyAtMs(start), start + air - c.boundMs + 1) << c.bitRate;
        EXPECT_FALSE(t.port.readyToSend(start + air - c.boundMs)) << c.bitRate;
        EXPECT_TRUE(t.port.readyToSend(start + air - c.boundMs + 1)) << c.bitRate;
    }
}

// The reckoning and the kernel's count both below a bound of a minute at
// 1 Mbit/s: the port's own buffer is the limit, and no frame it said it
// was ready for is refused.
TEST(KissPortBound, APortReadyToSendHasRoomForTheFrame) {
    kvx::KissPortSettings settings;
    settings.bitRate = 1000000;
    settings.txQueueMs = 60000;
    Tnc t(settings);
    ASSERT_TRUE(t.opened);
    const int small = 4096;
    ::setsockopt(t.tnc, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::setsockopt(t.port.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    t.port.service(0, t.events, false);
    const std::vector<uint8_t> frame(kvx::ax25::kMaxLinkFrame, 0xC0);  // every byte escaped: the longest there is
    int handed = 0;
    for (; handed < 10000 && t.port.readyToSend(0); ++handed) ASSERT_TRUE(t.port.send(frame.data(), frame.size()));
    EXPECT_LT(handed, 10000);
    EXPECT_LT(t.port.heldMs(0), settings.txQueueMs);
    EXPECT_EQ(t.port.counts().notSent, 0u);
    EXPECT_EQ(t.port.readyAtMs(0), kvx::KissPort::kBusyPollMs);
}

TEST(KissPortBound, ATncThatStopsReadingIsHandedNoMoreThanTheBound) {
    kvx::KissPortSettings settings;
    settings.bitRate = 1000000;  // 100 ms: 12500 bytes, more than the kernel's small buffers
    settings.txQueueMs = 100;
    Tnc t(settings);
    ASSERT_TRUE(t.opened);
    const int small = 4096;
    ::setsockopt(t.tnc, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::setsockopt(t.port.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const std::vector<uint8_t> frame(200, 0x55);
    uint64_t now = 0;
    int handed = 0;
    // The clock keeps up with the reckoning: only what the TNC leaves unread holds the port.
    for (; handed < 10000; ++handed) {
        now += airMs(frame.size(), settings.bitRate);
        t.port.service(now, t.events, false);
        if (!t.port.readyToSend(now)) break;
        ASSERT_TRUE(t.port.send(frame.data(), frame.size()));
    }
    ASSERT_LT(handed, 10000) << "the port stopped taking frames";
    int kernel = 0;
    ASSERT_EQ(::ioctl(t.port.fd(), SIOCOUTQ, &kernel), 0);
    EXPECT_GT(kernel, 0) << "the kernel holds what the TNC has not read";
    EXPECT_GE(t.port.heldMs(now), settings.txQueueMs);
    EXPECT_LT(t.port.heldMs(now), settings.txQueueMs + airMs(frame.size() + 3, settings.bitRate))
        << "no more than one frame past the bound";
    EXPECT_GE(t.port.readyAtMs(now), now + kvx::KissPort::kBusyPollMs) << "asked again, not spun on";

    // It reads again: the port drains below the bound and takes frames.
    EXPECT_TRUE(kvxtest::eventually([&] {
        t.drain();
        t.port.service(now, t.events, false);
        return t.port.readyToSend(now);
    }));
}

}  // namespace
