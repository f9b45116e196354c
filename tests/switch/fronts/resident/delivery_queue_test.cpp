// Kept deliveries: a raw record stays whole, a cut piece never begins as
// one, and a delivery that does not fit whole is not kept at all; what is
// sent stays until acknowledged, and is sent again, from the first byte not
// acknowledged, after a rewind.
#include "switch/fronts/resident/delivery_queue.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kvx {
namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Pops everything with deliveries of at most `capacity`, one vector each.
template <size_t N>
std::vector<std::vector<uint8_t>> popAll(DeliveryQueue<N>& q, size_t capacity) {
    std::vector<std::vector<uint8_t>> out;
    uint8_t buffer[512];
    while (const size_t n = q.pop(buffer, capacity)) out.emplace_back(buffer, buffer + n);
    return out;
}

TEST(DeliveryQueue, CutsKeepDeliveriesApartAndNeverStartARawRecord) {
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> pushed;
        size_t capacity;
        std::vector<std::vector<uint8_t>> popped;
    };
    const Case cases[] = {
        {"whole deliveries stay apart", {bytes({'a', 'b'}), bytes({'c'})}, 350, {bytes({'a', 'b'}), bytes({'c'})}},
        {"a raw record is one delivery", {bytes({0xAA, 0xAA, 1, 2})}, 350, {bytes({0xAA, 0xAA, 1, 2})}},
        {"a cut rest that would begin AA AA gives its AA alone",
         {bytes({'x', 0xAA, 0xAA, 'y'})},
         1,
         {bytes({'x'}), bytes({0xAA}), bytes({0xAA}), bytes({'y'})}},
        {"a cut rest of AA then text goes on normally",
         {bytes({'x', 'y', 0xAA, 'z', 'w'})},
         2,
         {bytes({'x', 'y'}), bytes({0xAA, 'z'}), bytes({'w'})}},
        {"a run of AA after a cut goes a byte at a time",
         {bytes({'x', 0xAA, 0xAA, 0xAA, 'q'})},
         1,
         {bytes({'x'}), bytes({0xAA}), bytes({0xAA}), bytes({0xAA}), bytes({'q'})}},
        {"the cut does not leak into the next delivery",
         {bytes({'a', 'b', 'c'}), bytes({0xAA, 0xAA, 9})},
         2,
         {bytes({'a', 'b'}), bytes({'c'}), bytes({0xAA, 0xAA}), bytes({9})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeliveryQueue<64> q;
        for (const auto& d : c.pushed) ASSERT_TRUE(q.push(d.data(), d.size()));
        EXPECT_EQ(popAll(q, c.capacity), c.popped);
        EXPECT_TRUE(q.empty());
        EXPECT_EQ(q.bytes(), 0u);
    }
}

TEST(DeliveryQueue, ADeliveryThatDoesNotFitWholeIsRefused) {
    DeliveryQueue<16> q;
    const std::vector<uint8_t> ten(10, 'a'), five(5, 'b');
    ASSERT_TRUE(q.push(ten.data(), ten.size()));  // 12 of 16 used
    EXPECT_FALSE(q.push(five.data(), five.size()));
    EXPECT_EQ(q.bytes(), 10u);
    const std::vector<uint8_t> two(2, 'c');
    EXPECT_TRUE(q.push(two.data(), two.size()));
    EXPECT_EQ(popAll(q, 350), (std::vector<std::vector<uint8_t>>{ten, two}));
}

TEST(DeliveryQueue, WrapsRoundItsRing) {
    DeliveryQueue<10> q;
    for (int round = 0; round < 20; ++round) {
        const std::vector<uint8_t> d{static_cast<uint8_t>(round), static_cast<uint8_t>(round + 1), 7};
        ASSERT_TRUE(q.push(d.data(), d.size()));
        EXPECT_EQ(popAll(q, 350), (std::vector<std::vector<uint8_t>>{d})) << round;
    }
}

TEST(DeliveryQueue, WhatWasSentStaysUntilAcknowledgedAndIsSentAgainAfterARewind) {
    DeliveryQueue<64> q;
    const std::vector<uint8_t> one = bytes({'a', 'b', 'c', 'd'}), two = bytes({0xAA, 0xAA, 1}),
                               three = bytes({'x', 0xAA, 0xAA, 'y'});
    for (const auto* d : {&one, &two, &three}) ASSERT_TRUE(q.push(d->data(), d->size()));
    uint8_t b[64];
    ASSERT_EQ(q.send(b, 350), 4u);
    ASSERT_EQ(q.send(b, 350), 3u);
    EXPECT_EQ(q.sentBytes(), 7u);
    EXPECT_EQ(q.bytes(), 11u) << "sent bytes were let go before their acknowledgement";
    EXPECT_FALSE(q.acknowledge(8)) << "more acknowledged than was sent";
    ASSERT_TRUE(q.acknowledge(2));  // "ab" taken, "cd" not yet
    q.rewind();
    // Sent again from "c": the rest of a cut delivery, then the raw record
    // still whole, then the third as it was never sent.
    std::vector<std::vector<uint8_t>> again;
    while (const size_t n = q.send(b, 350)) again.emplace_back(b, b + n);
    EXPECT_EQ(again, (std::vector<std::vector<uint8_t>>{bytes({'c', 'd'}), two, three}));
    // A piece cut by an acknowledgement never begins as a raw record.
    ASSERT_TRUE(q.acknowledge(2 + 3 + 1));
    q.rewind();
    again.clear();
    while (const size_t n = q.send(b, 350)) again.emplace_back(b, b + n);
    EXPECT_EQ(again, (std::vector<std::vector<uint8_t>>{bytes({0xAA}), bytes({0xAA, 'y'})}));
    // A program that comes back holding the first byte is sent the rest.
    q.rewind();
    q.markSent(1);
    EXPECT_EQ(q.sentBytes(), 1u);
    ASSERT_EQ(q.send(b, 350), 2u);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 2), bytes({0xAA, 'y'}));
    ASSERT_TRUE(q.acknowledge(3));
    EXPECT_TRUE(q.empty());
}

TEST(DeliveryQueue, SendingAcknowledgingAndRewindingLoseNothingAndRepeatNothing) {
    // Against a model: the bytes kept in order, how many of them are sent.
    std::mt19937 random(7);
    DeliveryQueue<97> q;
    std::string kept;  // every byte pushed and not acknowledged
    size_t sent = 0;
    std::string received;  // what a program holding the port has been sent since the last rewind
    uint8_t b[64];
    int value = 0;
    for (int round = 0; round < 20000; ++round) {
        switch (random() % 4) {
            case 0: {
                std::vector<uint8_t> d(1 + random() % 12);
                for (auto& c : d) c = static_cast<uint8_t>(random() % 3 == 0 ? 0xAA : 'a' + value++ % 26);
                if (q.push(d.data(), d.size())) kept.append(d.begin(), d.end());
                break;
            }
            case 1: {
                const size_t n = q.send(b, 1 + random() % 8);
                received.append(reinterpret_cast<const char*>(b), n);
                sent += n;
                break;
            }
            case 2: {
                const size_t n = sent == 0 ? 0 : random() % (sent + 1);
                ASSERT_TRUE(q.acknowledge(n));
                kept.erase(0, n);
                received.erase(0, n);
                sent -= n;
                break;
            }
            case 3:
                if (random() % 4 != 0) break;
                q.rewind();
                received.clear();
                sent = 0;
                break;
        }
        ASSERT_EQ(q.bytes(), kept.size()) << round;
        ASSERT_EQ(q.sentBytes(), sent) << round;
        ASSERT_EQ(received, kept.substr(0, sent)) << round << ": sent out of order, twice, or not at all";
    }
}

}  // namespace
}  // namespace kvx
