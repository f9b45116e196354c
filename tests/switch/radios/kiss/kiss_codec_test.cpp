// The KISS codec: escapes both ways, frames split across reads at any
// point, frames too long for the radio path, bad escapes and stray bytes.
#include "common/kiss/kiss_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Frame {
    uint8_t command;
    Bytes data;
    bool operator==(const Frame& o) const { return command == o.command && data == o.data; }
};

struct Collect : kvx::kiss::FrameHandler {
    void kissFrame(uint8_t command, const uint8_t* data, size_t length) override {
        frames.push_back({command, Bytes(data, data + length)});
    }
    std::vector<Frame> frames;
};

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes filled(size_t n) { return Bytes(n, 'z'); }

TEST(KissDecoder, FramesWhateverTheReadsCutOff) {
    const Bytes max = filled(kvx::kiss::Decoder::kMaxFrame);
    struct Case {
        const char* name;
        Bytes stream;
        std::vector<Frame> frames;
        uint64_t oversize, badEscapes, stray;
    } cases[] = {
        {"a data frame", {0xC0, 0x00, 'a', 'b', 0xC0}, {{0x00, {'a', 'b'}}}, 0, 0, 0},
        {"escaped FEND and FESC", {0xC0, 0x00, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0}, {{0x00, {0xC0, 0xDB}}}, 0, 0, 0},
        {"frames sharing a FEND", {0xC0, 0x00, 'a', 0xC0, 0x10, 'b', 0xC0}, {{0x00, {'a'}}, {0x10, {'b'}}}, 0, 0, 0},
        {"doubled FENDs", {0xC0, 0xC0, 0x00, 'a', 0xC0, 0xC0}, {{0x00, {'a'}}}, 0, 0, 0},
        {"a parameter frame", {0xC0, 0x01, 0x1E, 0xC0}, {{0x01, {0x1E}}}, 0, 0, 0},
        {"stray bytes before the first FEND", {'x', 'y', 0xC0, 0x00, 'a', 0xC0}, {{0x00, {'a'}}}, 0, 0, 2},
        {"a bad escape spoils its frame only", {0xC0, 0x00, 0xDB, 'A', 'a', 0xC0, 0x00, 'b', 0xC0},
         {{0x00, {'b'}}}, 0, 1, 0},
        {"FESC before FEND", {0xC0, 0x00, 'a', 0xDB, 0xC0, 0x00, 'b', 0xC0}, {{0x00, {'b'}}}, 0, 1, 0},
        // A monitor record's 331 bytes bound nothing here: the radio path
        // carries a PACLEN 512 frame whole.
        {"what a monitor record holds", Bytes{0xC0, 0x00} + filled(331) + Bytes{0xC0}, {{0x00, filled(331)}}, 0, 0, 0},
        {"one byte more than a record holds", Bytes{0xC0, 0x00} + filled(332) + Bytes{0xC0}, {{0x00, filled(332)}}, 0,
         0, 0},
        {"600 bytes, past any radio frame", Bytes{0xC0, 0x00} + filled(600) + Bytes{0xC0, 0x00, 'b', 0xC0},
         {{0x00, {'b'}}}, 1, 0, 0},
        {"the longest radio frame", Bytes{0xC0, 0x00} + max + Bytes{0xC0}, {{0x00, max}}, 0, 0, 0},
        {"one byte longer", Bytes{0xC0, 0x00} + max + Bytes{'z', 0xC0, 0x00, 'b', 0xC0}, {{0x00, {'b'}}}, 1, 0, 0},
        {"an endless frame", Bytes{0xC0, 0x00} + filled(5000) + Bytes{0xC0, 0x00, 'b', 0xC0}, {{0x00, {'b'}}}, 1, 0,
         0},
        {"an unfinished frame waits", {0xC0, 0x00, 'a'}, {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Whole, one byte at a time, and in three pieces.
        for (size_t piece : {c.stream.size(), size_t{1}, c.stream.size() / 3 + 1}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            kvx::kiss::Decoder decoder;
            Collect out;
            for (size_t at = 0; at < c.stream.size(); at += piece)
                decoder.feed(c.stream.data() + at, std::min(piece, c.stream.size() - at), out);
            EXPECT_EQ(out.frames, c.frames);
            EXPECT_EQ(decoder.counts().oversize, c.oversize);
            EXPECT_EQ(decoder.counts().badEscapes, c.badEscapes);
            EXPECT_EQ(decoder.counts().strayBytes, c.stray);
        }
    }
}

TEST(KissEncoder, EveryByteValueComesBack) {
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
    uint8_t wire[kvx::kiss::encodedSizeMax(256)];
    const uint8_t command = kvx::kiss::commandByte(3, kvx::kiss::Command::Data);
    const size_t n = kvx::kiss::encodeFrame(command, all.data(), all.size(), wire, sizeof wire);
    ASSERT_EQ(n, 2 + 1 + 256 + 2);  // FEND, command, the data with two bytes escaped, FEND
    EXPECT_EQ(wire[0], 0xC0);
    EXPECT_EQ(wire[n - 1], 0xC0);
    EXPECT_EQ(std::count(wire + 1, wire + n - 1, 0xC0), 0);

    kvx::kiss::Decoder decoder;
    Collect out;
    decoder.feed(wire, n, out);
    ASSERT_EQ(out.frames.size(), 1u);
    EXPECT_EQ(out.frames[0].command, 0x30);
    EXPECT_EQ(out.frames[0].data, all);

    EXPECT_EQ(kvx::kiss::encodeFrame(command, all.data(), all.size(), wire, n - 1), 0u) << "one byte short";
}

}  // namespace
