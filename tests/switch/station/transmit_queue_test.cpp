// The fair queue of a radio port: the links' frames before every other
// sender's, the others a frame each in turn whoever sent most, each within
// its own share, with what is refused counted, and a lost radio's frames
// all dropped.
#include "switch/station/transmit_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kvx::TransmitQueue;

// Each frame is one byte, its sender's letter, so that the order shows.
std::string takeAll(TransmitQueue& q) {
    std::string order;
    size_t length = 0;
    for (const uint8_t* f; (f = q.next(length)) != nullptr; q.pop()) order += static_cast<char>(f[0]);
    return order;
}

bool push(TransmitQueue& q, int sender, char letter) {
    const uint8_t byte = static_cast<uint8_t>(letter);
    return q.push(sender, &byte, 1);
}

TEST(TransmitQueue, LinksFirstThenEachSenderInTurn) {
    TransmitQueue q;
    const int a = q.addSenders(2, 4);
    ASSERT_GE(a, 2) << "after the links and the host ports";
    const int b = a + 1;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(push(q, a, 'a'));
    ASSERT_TRUE(push(q, b, 'b'));
    ASSERT_TRUE(push(q, TransmitQueue::kHostPorts, 'h'));
    ASSERT_TRUE(push(q, TransmitQueue::kLinks, 'L'));
    EXPECT_EQ(q.queued(a), 4);
    size_t length = 0;
    ASSERT_NE(q.next(length), nullptr);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(takeAll(q), "Lhabaaa");
    EXPECT_TRUE(q.empty());

    // The turn goes on from the sender last served, and a link's frame that
    // comes meanwhile goes before the next turn.
    ASSERT_TRUE(push(q, a, 'a'));
    ASSERT_TRUE(push(q, b, 'b'));
    q.next(length);
    q.pop();  // b's, the sender after a
    ASSERT_TRUE(push(q, TransmitQueue::kLinks, 'L'));
    ASSERT_TRUE(push(q, b, 'b'));
    EXPECT_EQ(takeAll(q), "Lab");
}

TEST(TransmitQueue, ASendersShareIsItsOwnAndWhatIsBeyondItIsRefusedAndCounted) {
    TransmitQueue q;
    const int a = q.addSenders(2, 3);
    const int b = a + 1;
    int taken = 0;
    for (int i = 0; i < 10; ++i) taken += push(q, a, 'a');
    EXPECT_EQ(taken, 3);
    EXPECT_EQ(q.refused(a), 7u);
    EXPECT_TRUE(push(q, b, 'b')) << "a's flood takes none of b's room";
    EXPECT_EQ(q.refused(b), 0u);
    const std::vector<uint8_t> tooLong(kvx::ax25::kMaxLinkFrame + 1, 0x41);
    EXPECT_FALSE(q.push(b, tooLong.data(), tooLong.size()));
    EXPECT_FALSE(push(q, b + 1, 'x')) << "no such sender";
    EXPECT_EQ(q.refusedTotal(), 8u);
    EXPECT_EQ(takeAll(q), "abaa");

    // The radio is lost: what waited is dropped, and the shares are free again.
    for (int i = 0; i < 3; ++i) push(q, a, 'a');
    push(q, TransmitQueue::kLinks, 'L');
    EXPECT_EQ(q.clear(), 4u);
    EXPECT_TRUE(q.empty());
    EXPECT_FALSE(q.linksWaiting());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(push(q, a, 'a'));
}

TEST(TransmitQueue, SendersBeyondTheMostAreRefusedAtStartUp) {
    TransmitQueue q;
    EXPECT_EQ(q.addSenders(TransmitQueue::kMaxSenders, 1), -1);
    const int first = q.addSenders(TransmitQueue::kMaxSenders - q.senders(), 1);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(q.senders(), TransmitQueue::kMaxSenders);
    EXPECT_EQ(q.addSenders(1, 1), -1);
    EXPECT_TRUE(push(q, TransmitQueue::kMaxSenders - 1, 'z'));
}

}  // namespace
