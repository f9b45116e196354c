// The three places that read a KISS stream (the KISS link's codec, the
// simulator's replay of a capture, moltmon's reader) take the same frames
// from the same bytes, whatever the stream begins with: in particular a
// capture that begins inside a frame, whose bytes up to the first FEND are
// no frame (their start, the command byte among it, is not there).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/kiss/kiss_codec.h"
#include "switch/radios/sim/replay_traffic.h"
#include "tools/moltmon/kiss_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Frame {
    uint8_t port;
    Bytes bytes;
    bool operator==(const Frame& o) const { return port == o.port && bytes == o.bytes; }
};

// An AX.25 UI frame (CQ from a callsign of one repeated letter) with text.
Bytes uiFrame(char letter, const std::string& text) {
    Bytes f = {0x86, 0xA2, 0x40, 0x40, 0x40, 0x40, 0xE0};
    for (int i = 0; i < 6; ++i) f.push_back(static_cast<uint8_t>(letter << 1));
    f.push_back(0x61);
    f.insert(f.end(), {0x03, 0xF0});
    f.insert(f.end(), text.begin(), text.end());
    return f;
}

Bytes kiss(uint8_t command, const Bytes& frame) {
    Bytes wire(kvx::kiss::encodedSizeMax(frame.size()));
    wire.resize(kvx::kiss::encodeFrame(command, frame.data(), frame.size(), wire.data(), wire.size()));
    return wire;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Data frames only, and radio port = KISS port + 1, as each path counts them.
std::vector<Frame> byCodec(const Bytes& stream) {
    struct Collect : kvx::kiss::FrameHandler {
        void kissFrame(uint8_t command, const uint8_t* data, size_t length) override {
            if ((command & 0x0F) == 0) frames.push_back({static_cast<uint8_t>((command >> 4) + 1), Bytes(data, data + length)});
        }
        std::vector<Frame> frames;
    } collect;
    kvx::kiss::Decoder decoder;
    decoder.feed(stream.data(), stream.size(), collect);
    return collect.frames;
}

std::vector<Frame> byReplay(const Bytes& stream) {
    auto replay = kvx::ReplayTraffic::fromBytes(stream, 1, 0);
    std::vector<Frame> frames;
    for (size_t i = 0; i < replay->frameCount(); ++i) {
        kvx::TrafficFrame f;
        replay->produce(f);
        frames.push_back({f.port, Bytes(f.bytes, f.bytes + f.length)});
    }
    return frames;
}

std::vector<Frame> byMoltmon(const Bytes& stream, std::vector<std::string>& skips) {
    struct Collect : moltmon::CaptureHandler {
        explicit Collect(std::vector<std::string>& s) : skips(s) {}
        void frame(const moltmon::CapturedFrame& f, moltmon::Position) override {
            frames.push_back({f.port, Bytes(f.bytes, f.bytes + f.length)});
        }
        void skipped(moltmon::Position at, const std::string& why) override {
            skips.push_back(std::to_string(at.value) + ": " + why);
        }
        std::vector<Frame> frames;
        std::vector<std::string>& skips;
    } collect(skips);
    moltmon::KissReader(collect).read(stream.data(), stream.size());
    return collect.frames;
}

TEST(KissPaths, AgreeOnEveryStream) {
    const Bytes one = uiFrame('A', "one"), two = uiFrame('B', "two \xC0\xDB"), three = uiFrame('C', "three");
    const Bytes wholeOne = kiss(0x00, one);
    // The tail of a frame (a frame of its own to a reader that took bytes
    // before the first FEND as one): a full AX.25 frame behind a data
    // command byte, but without the FEND that opened it.
    const Bytes tail(wholeOne.begin() + 1, wholeOne.end());
    struct Case {
        const char* name;
        Bytes stream;
        std::vector<Frame> frames;
        size_t skips;  // what moltmon reports
    };
    const Case cases[] = {
        {"whole frames", kiss(0x00, one) + kiss(0x10, two), {{1, one}, {2, two}}, 0},
        {"begins inside a frame", tail + kiss(0x00, two) + kiss(0x20, three), {{1, two}, {3, three}}, 1},
        {"begins inside an escape", Bytes{kvx::kiss::kTfend, 0x41} + kiss(0x00, three), {{1, three}}, 1},
        {"begins with a FEND", Bytes{kvx::kiss::kFend} + kiss(0x00, one), {{1, one}}, 0},
        {"a parameter frame between", kiss(0x00, one) + kiss(0x01, {0x20}) + kiss(0x00, two), {{1, one}, {1, two}}, 0},
        {"nothing but a frame's tail", tail, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> skips;
        EXPECT_EQ(byCodec(c.stream), c.frames);
        EXPECT_EQ(byReplay(c.stream), c.frames);
        EXPECT_EQ(byMoltmon(c.stream, skips), c.frames);
        EXPECT_EQ(skips.size(), c.skips) << (skips.empty() ? "" : skips[0]);
    }
}

TEST(KissPaths, MoltmonNamesTheBytesBeforeTheFirstFend) {
    const Bytes tail = {0x41, 0x42, 0x43};
    std::vector<std::string> skips;
    byMoltmon(tail + kiss(0x00, uiFrame('A', "x")), skips);
    ASSERT_EQ(skips.size(), 1u);
    EXPECT_EQ(skips[0].rfind("0: 3 bytes before the first FEND", 0), 0u) << skips[0];
}

// moltmon hands most frames on without the codec; whatever the stream holds
// (escapes good and bad, FENDs back to back, frames too long, a cut at the
// end) and however it is cut into reads, it reports what the codec alone
// reports, at the same places.
std::vector<std::string> codecEvents(const Bytes& stream) {
    struct Log : kvx::kiss::FrameHandler {
        void kissFrame(uint8_t command, const uint8_t* data, size_t length) override {
            if ((command & 0x0F) == 0)
                events.push_back("frame " + std::to_string(decoder->frameStart()) + " port " +
                                 std::to_string((command >> 4) + 1) + " " + std::string(data, data + length));
        }
        void kissSkipped(const kvx::kiss::SkippedBytes& s) override {
            events.push_back("skip " + std::to_string(s.at));
        }
        kvx::kiss::Decoder* decoder = nullptr;
        std::vector<std::string> events;
    } log;
    kvx::kiss::Decoder decoder;
    log.decoder = &decoder;
    decoder.feed(stream.data(), stream.size(), log);
    decoder.finish(log);
    return log.events;
}

std::vector<std::string> moltmonEvents(const Bytes& stream, size_t piece) {
    struct Log : moltmon::CaptureHandler {
        void frame(const moltmon::CapturedFrame& f, moltmon::Position at) override {
            events.push_back("frame " + std::to_string(at.value) + " port " + std::to_string(f.port) + " " +
                             std::string(f.bytes, f.bytes + f.length));
        }
        void skipped(moltmon::Position at, const std::string&) override {
            events.push_back("skip " + std::to_string(at.value));
        }
        std::vector<std::string> events;
    } log;
    moltmon::KissReader reader(log);
    if (piece == 0) {
        reader.read(stream.data(), stream.size());
    } else {
        for (size_t at = 0; at < stream.size(); at += piece)
            reader.feed(stream.data() + at, std::min(piece, stream.size() - at));
        reader.finish();
    }
    return log.events;
}

TEST(KissPaths, MoltmonReportsWhatTheCodecReportsAtTheSamePlaces) {
    std::mt19937 random(7);
    // Bytes drawn mostly from the ones KISS gives a meaning to.
    const uint8_t kinds[] = {kvx::kiss::kFend, kvx::kiss::kFesc, kvx::kiss::kTfend, kvx::kiss::kTfesc, 0x00, 0x10, 0x01};
    for (int round = 0; round < 200; ++round) {
        Bytes stream;
        const size_t length = random() % 900;
        for (size_t i = 0; i < length; ++i) {
            const size_t pick = random() % 40;
            stream.push_back(pick < 7 ? kinds[pick] : static_cast<uint8_t>('a' + pick));
        }
        // Now and then a frame too long for a record, plain or escaped.
        if (round % 10 == 3) {
            Bytes longFrame = kiss(0x00, Bytes(340, round % 20 == 3 ? kvx::kiss::kFend : 0x41));
            stream.insert(stream.begin() + static_cast<long>(stream.size() / 2), longFrame.begin(), longFrame.end());
        }
        SCOPED_TRACE("round " + std::to_string(round));
        const auto expected = codecEvents(stream);
        for (size_t piece : {size_t{0}, size_t{1}, size_t{2}, size_t{7}, size_t{100}}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            EXPECT_EQ(moltmonEvents(stream, piece), expected);
        }
    }
}

}  // namespace
