// The host-port rules every backend shares: a delivery of received data
// never begins 0xAA 0xAA (that would pass for the switch's raw record), the
// byte queue counts what it could not hold, and a failed capture is told
// once, only to an attached host port with no link that has taken all it had.
#include "switch/host/host_delivery.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kvx::test {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t AA = kRawRecordLead;

TEST(HostDelivery, ALeadingAAGoesAloneAndTheRestWholeUpToTheCapacity) {
    struct Case {
        const char* name;
        Bytes queued;
        uint16_t capacity;
        std::vector<Bytes> deliveries;  // in order, until the queue is empty
    };
    const Case cases[] = {
        {"ordinary data whole", {'h', 'e', 'l', 'l', 'o'}, 300, {{'h', 'e', 'l', 'l', 'o'}}},
        {"0xAA alone", {AA}, 300, {{AA}}},
        {"0xAA 0xAA split", {AA, AA}, 300, {{AA}, {AA}}},
        {"0xAA 0xAA then text", {AA, AA, 'x', 'y'}, 300, {{AA}, {AA}, {'x', 'y'}}},
        {"0xAA then text", {AA, 'h', 'i'}, 300, {{AA}, {'h', 'i'}}},
        {"0xAA 0xAA inside text stays", {'a', AA, AA, 'b'}, 300, {{'a', AA, AA, 'b'}}},
        {"cut to the capacity", {'a', 'b', 'c', 'd', 'e', 'f'}, 4, {{'a', 'b', 'c', 'd'}, {'e', 'f'}}},
        {"a cut piece that begins 0xAA 0xAA", {'a', 'b', AA, AA, 'c'}, 2, {{'a', 'b'}, {AA}, {AA}, {'c'}}},
        {"capacity one", {'a', AA, 'b'}, 1, {{'a'}, {AA}, {'b'}}},
        {"exactly the capacity", {'a', 'b', 'c'}, 3, {{'a', 'b', 'c'}}},
        {"nothing queued", {}, 300, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteQueue<64> queue;
        ASSERT_EQ(queue.push(c.queued.data(), c.queued.size()), c.queued.size());
        std::vector<Bytes> got;
        uint8_t buffer[300];
        for (int guard = 0; guard < 100; ++guard) {
            const uint16_t n = takeDelivery(queue, buffer, c.capacity);
            if (n == 0) break;
            ASSERT_LE(n, c.capacity);
            got.emplace_back(buffer, buffer + n);
        }
        EXPECT_EQ(got, c.deliveries);
        EXPECT_TRUE(queue.empty());
    }
}

TEST(HostDelivery, NoCapacityTakesNothing) {
    struct Case {
        const char* name;
        Bytes queued;
    };
    const Case cases[] = {{"text", {'a', 'b'}}, {"a leading 0xAA", {AA, 'a'}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteQueue<8> queue;
        queue.push(c.queued.data(), c.queued.size());
        uint8_t buffer[4] = {};
        EXPECT_EQ(takeDelivery(queue, buffer, 0), 0);
        EXPECT_EQ(queue.size(), c.queued.size());
        EXPECT_EQ(buffer[0], 0) << "wrote without capacity";
    }
}

TEST(ByteQueue, WhatDoesNotFitIsDroppedAndCountedAndStaysCounted) {
    struct Case {
        const char* name;
        std::vector<size_t> pushes;  // lengths pushed in turn, into a queue of 4
        size_t wantSize;
        uint64_t wantDropped;
    };
    const Case cases[] = {
        {"fits", {2, 2}, 4, 0},
        {"one push too long", {6}, 4, 2},
        {"the second push overflows", {3, 3}, 4, 2},
        {"a full queue takes nothing", {4, 1, 1}, 4, 2},
        {"nothing pushed", {}, 0, 0},
    };
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteQueue<4> queue;
        size_t taken = 0;
        for (const size_t length : c.pushes) taken += queue.push(data, length);
        EXPECT_EQ(taken, c.wantSize);
        EXPECT_EQ(queue.size(), c.wantSize);
        EXPECT_EQ(queue.room(), 4 - c.wantSize);
        EXPECT_EQ(queue.dropped(), c.wantDropped);
        queue.clear();
        EXPECT_TRUE(queue.empty());
        EXPECT_EQ(queue.dropped(), c.wantDropped) << "clearing forgot the losses";
    }
}

TEST(ByteQueue, WrapsAroundInOrder) {
    ByteQueue<4> queue;
    const uint8_t first[] = {1, 2, 3};
    const uint8_t second[] = {4, 5, 6};
    uint8_t out[4];
    queue.push(first, sizeof first);
    ASSERT_EQ(queue.pop(out, 2), 2u);
    EXPECT_EQ(queue.push(second, sizeof second), 3u);
    ASSERT_EQ(queue.pop(out, sizeof out), 4u);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{3, 4, 5, 6}));
}

TEST(CaptureReport, ToldOnceOnlyToAnAttachedPortWithNoLinkThatTookAll) {
    struct Case {
        const char* name;
        HostPortView port;
        bool due;
    };
    const Case cases[] = {
        {"attached, no link, all taken", {true, false, true}, true},
        {"not attached", {false, false, true}, false},
        {"a link up", {true, true, true}, false},
        {"data still waiting", {true, false, false}, false},
    };
    const uint8_t frame[] = {0x01};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t buffer[300];
        EXPECT_FALSE(captureReportDue(nullptr, c.port)) << "no capture file";
        EXPECT_EQ(takeCaptureReport(nullptr, c.port, buffer, sizeof buffer), 0);
        const std::string healthyPath = testing::TempDir() + "host_delivery_capture.pcapng";
        CaptureFile healthy({healthyPath, CaptureFormat::Pcapng}, 1);
        healthy.frame(1, false, frame, sizeof frame);
        EXPECT_FALSE(captureReportDue(&healthy, c.port)) << "nothing failed";
        CaptureFile capture({"/dev/full", CaptureFormat::Pcapng}, 1);
        capture.frame(1, false, frame, sizeof frame);
        ASSERT_TRUE(capture.failed());
        EXPECT_EQ(captureReportDue(&capture, c.port), c.due);
        const uint16_t n = takeCaptureReport(&capture, c.port, buffer, sizeof buffer);
        if (!c.due) {
            EXPECT_EQ(n, 0);
            EXPECT_TRUE(capture.reportPending()) << "the report went where it was not due";
            continue;
        }
        EXPECT_EQ(std::string(buffer, buffer + n),
                  "*** Capture file /dev/full cannot be written: No space left on device\r");
        EXPECT_FALSE(captureReportDue(&capture, c.port));
        EXPECT_EQ(takeCaptureReport(&capture, c.port, buffer, sizeof buffer), 0) << "told twice";
    }
    std::remove((testing::TempDir() + "host_delivery_capture.pcapng").c_str());
}

}  // namespace
}  // namespace kvx::test
