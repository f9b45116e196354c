// Kept deliveries: a raw record stays whole, a cut piece never begins as
// one, and a delivery that does not fit whole is not kept at all.
#include "switch/fronts/resident/delivery_queue.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kvx
