// How far a KISS port's outgoing stream has gone (queuedTo, handedTo), by
// which the KISS server keeps each client to its share of the radio: the
// count is the bytes on the wire, what a TNC that stops reading holds back
// shows as waiting, and a port closed has nothing waiting.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "switch/radios/kiss/kiss_port.h"
#include "tests/support/loopback_tcp.h"

namespace {

struct Quiet : kvx::RadioEvents {
    void radioFrame(kvx::RadioPort&, const uint8_t*, size_t) override {}
    void radioOpened(kvx::RadioPort&, bool) override {}
    void radioLost(kvx::RadioPort&, const std::string&) override {}
};

TEST(KissPortStream, TheStreamCountsTheBytesOnTheWireAndWhatTheTncHoldsBack) {
    uint16_t at = 0;
    const int listener = kvxtest::bindLoopback(at);
    ASSERT_EQ(::listen(listener, 1), 0);
    kvx::KissPortSettings settings;
    settings.tcpPort = at;
    settings.txDelay = 30;  // its frame at opening counts too: C0 01 1E C0
    kvx::KissPort port(settings, 1);
    std::string error;
    ASSERT_TRUE(port.openNow(1000, error)) << error;
    const int tnc = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(tnc, 0);
    // Small buffers on both sides, so that the TNC's backlog soon reaches
    // the port's own.
    const int small = 4096;
    ::setsockopt(tnc, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::setsockopt(port.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    Quiet events;
    port.want(true, 0);
    port.service(0, events);

    struct Case {
        std::vector<uint8_t> frame;
        uint64_t onTheWire;  // FEND, command, the bytes escaped, FEND
    };
    const Case cases[] = {
        {std::vector<uint8_t>(20, 0x41), 23},
        {{0x41, 0xC0, 0x42, 0xDB}, 9},
        {std::vector<uint8_t>(1, 0x00), 4},
    };
    uint64_t expected = 4;
    EXPECT_EQ(port.queuedTo(), expected);
    for (const Case& c : cases) {
        ASSERT_TRUE(port.send(c.frame.data(), c.frame.size()));
        expected += c.onTheWire;
        EXPECT_EQ(port.queuedTo(), expected);
    }

    // A TNC that stops reading: the kernel's buffers fill, then the port's.
    const std::vector<uint8_t> big(200, 0x55);
    int sent = 0;
    while (port.send(big.data(), big.size()) && sent < 100000) ++sent;
    EXPECT_LT(port.handedTo(), port.queuedTo());
    EXPECT_LE(port.queuedTo() - port.handedTo(), kvx::KissPort::kSendBufferSize);

    // It reads again: everything goes, and every byte counted arrives.
    uint64_t read = 0;
    uint8_t buffer[65536];
    for (int i = 0; i < 10000 && (port.handedTo() < port.queuedTo() || read < port.queuedTo()); ++i) {
        ssize_t n;
        while ((n = ::recv(tnc, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) read += static_cast<uint64_t>(n);
        port.service(0, events, false);
        pollfd p{tnc, POLLIN, 0};
        ::poll(&p, 1, 1);
    }
    EXPECT_EQ(port.handedTo(), port.queuedTo());
    EXPECT_EQ(read, port.queuedTo());

    // Closed with frames waiting: none of them waits any more.
    while (port.send(big.data(), big.size())) {
    }
    EXPECT_LT(port.handedTo(), port.queuedTo());
    port.close();
    EXPECT_EQ(port.handedTo(), port.queuedTo());
    ::close(tnc);
    ::close(listener);
}

}  // namespace
