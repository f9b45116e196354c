// The replay capture's frames and their schedule.
#include "switch/radios/sim/replay_traffic.h"

#include "common/kiss/kiss_codec.h"
#include "common/platform/regular_file.h"

#include <cstring>

namespace kvx {
namespace {

constexpr size_t kShortestFrame = 15;  // two addresses and a control byte

// The data frames of the capture, deframed as the KISS link deframes: a
// capture cut anywhere (one that begins inside a frame) plays the frames
// the link would have taken from the same bytes.
struct ReplayFrames : kiss::FrameHandler {
    explicit ReplayFrames(std::vector<uint8_t>& bytesOut, std::vector<ReplayTraffic::Frame>& framesOut)
        : bytes(bytesOut), frames(framesOut) {}
    void kissFrame(uint8_t command, const uint8_t* data, size_t length) override {
        // The command: port in the high nibble, 0 (data) in the low.
        if ((command & 0x0F) != 0 || length < kShortestFrame) return;
        frames.push_back({static_cast<uint8_t>((command >> 4) + 1), bytes.size(), length});
        bytes.insert(bytes.end(), data, data + length);
    }
    std::vector<uint8_t>& bytes;
    std::vector<ReplayTraffic::Frame>& frames;
};

}  // namespace

std::unique_ptr<ReplayTraffic> ReplayTraffic::fromBytes(const std::vector<uint8_t>& kiss, uint64_t intervalMs,
                                                        uint64_t startMs) {
    std::unique_ptr<ReplayTraffic> replay(new ReplayTraffic());
    replay->interval_ = intervalMs == 0 ? 1 : intervalMs;
    ReplayFrames frames(replay->bytes_, replay->frames_);
    kiss::Decoder decoder;
    decoder.feed(kiss.data(), kiss.size(), frames);
    decoder.finish(frames);
    if (!replay->frames_.empty()) replay->next_ = startMs + replay->interval_;
    return replay;
}

std::unique_ptr<ReplayTraffic> ReplayTraffic::load(const std::string& path, uint64_t intervalMs, uint64_t startMs,
                                                   std::string& error) {
    std::string text;
    molt::FileCause cause;
    if (!molt::readRegularFile(path.c_str(), kMaxReplayBytes, text, cause)) {
        error = path + ": the replay capture cannot be read (" + cause.text + "): check replay in the [sim] table";
        return nullptr;
    }
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    std::unique_ptr<ReplayTraffic> replay = fromBytes(bytes, intervalMs, startMs);
    if (replay->frames_.empty()) {
        error = path + ": the replay capture holds no AX.25 frame in KISS framing";
        return nullptr;
    }
    return replay;
}

void ReplayTraffic::produce(TrafficFrame& out) {
    const Frame& f = frames_[position_];
    out.port = f.port;
    out.length = f.length;
    std::memcpy(out.bytes, bytes_.data() + f.offset, f.length);
    position_ = (position_ + 1) % frames_.size();
    next_ += interval_;
}

void ReplayTraffic::skipTo(uint64_t ms) {
    if (next_ != kNever && next_ < ms) next_ = ms;
}

}  // namespace kvx
