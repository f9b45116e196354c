// The word-at-a-time tests against the byte-at-a-time answer: every byte
// value at every place of a word otherwise plain, and after another byte
// that answers, so that a borrow or a carry out of one byte cannot pass for
// an answer of the next.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/format/byte_words.h"

namespace molt {
namespace {

TEST(ByteWords, AgreeWithTheBytesAtEveryPlace) {
    struct Bounds {
        uint8_t low;
        uint8_t high;
    };
    const Bounds bounds[] = {{0x20, 0x7E}, {0x20, 0x7F}, {0x01, 0x40}, {0x80, 0x7F}};
    const uint8_t fills[] = {'a', 0x20, 0x7E};
    for (const Bounds b : bounds) {
        for (const uint8_t fill : fills) {
            for (unsigned value = 0; value < 256; ++value) {
                for (unsigned at = 0; at < 8; ++at) {
                    for (const bool answerBefore : {false, true}) {
                        uint8_t bytes[8];
                        std::memset(bytes, fill, sizeof bytes);
                        bytes[at] = static_cast<uint8_t>(value);
                        if (answerBefore && at > 0) bytes[at - 1] = 0x00;
                        unsigned first = 8;
                        bool below = false;
                        for (unsigned i = 0; i < 8; ++i) {
                            if (bytes[i] < b.low) below = true;
                            if (first == 8 && (bytes[i] < b.low || bytes[i] > b.high)) first = i;
                        }
                        SCOPED_TRACE("bounds " + std::to_string(b.low) + " to " + std::to_string(b.high) + ", fill " +
                                     std::to_string(fill) + ", value " + std::to_string(value) + " at " +
                                     std::to_string(at) + (answerBefore ? " after a 0" : ""));
                        const uint64_t w = words::load(bytes);
                        EXPECT_EQ(words::firstOutside(w, b.low, b.high), first);
                        EXPECT_EQ(words::anyBelow(w, b.low), below);
                    }
                }
            }
        }
    }
}

TEST(ByteWords, RunBetweenEndsAtTheFirstByteOutsideWhateverTheRunsLength) {
    // Runs shorter than a word, of whole words, and with a last word that
    // overlaps the one before, the byte outside anywhere or nowhere.
    for (size_t count = 0; count <= 56; ++count) {
        for (size_t at = 0; at <= count; ++at) {
            for (const uint8_t outside : {uint8_t{0x0D}, uint8_t{0x7F}, uint8_t{0xC0}}) {
                std::vector<uint8_t> text(count + 8, 0x0D);  // and beyond the run, bytes that must not be read as in it
                for (size_t i = 0; i < count; ++i) text[i] = static_cast<uint8_t>('A' + i % 26);
                if (at < count) text[at] = outside;
                SCOPED_TRACE("run of " + std::to_string(count) + ", outside at " + std::to_string(at));
                EXPECT_EQ(words::runBetween(text.data(), count, 0x20, 0x7E), at);
                EXPECT_EQ(words::printableRun(text.data(), count), at);
            }
        }
    }
}

}  // namespace
}  // namespace molt
