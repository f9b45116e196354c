// KISS de-framing and the replay schedule.
#include "kvxswitch/sim/replay_traffic.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace kvx {
namespace {

constexpr uint8_t kFend = 0xC0, kFesc = 0xDB, kTfend = 0xDC, kTfesc = 0xDD;
constexpr size_t kShortestFrame = 15;  // two addresses and a control byte

}  // namespace

// Bytes are unescaped into frame until an FEND closes it; accepted frames are packed end to end in
// bytes_, with their offsets and lengths in frames_. Bytes after the last FEND are dropped.
std::unique_ptr<ReplayTraffic> ReplayTraffic::fromBytes(const std::vector<uint8_t>& kiss, uint64_t intervalMs,
                                                        uint64_t startMs) {
    std::unique_ptr<ReplayTraffic> replay(new ReplayTraffic());
    // With an interval of 0, produce would never move next_ on.
    replay->interval_ = intervalMs == 0 ? 1 : intervalMs;
    std::vector<uint8_t> frame;
    bool escaped = false;
    auto take = [&] {
        // The first byte is the KISS command: port in the high nibble, 0 (data) in the low.
        if (frame.size() > kShortestFrame && (frame[0] & 0x0F) == 0 &&
            frame.size() - 1 <= static_cast<size_t>(molt::record::kMaxFrameLength)) {
            // Command byte 0x10 becomes port 2. The offset must be read before the insert below
            // makes bytes_ longer.
            replay->frames_.push_back({static_cast<uint8_t>((frame[0] >> 4) + 1), replay->bytes_.size(), frame.size() - 1});
            replay->bytes_.insert(replay->bytes_.end(), frame.begin() + 1, frame.end());
        }
        // Back-to-back FENDs arrive here with an empty frame, which fails the size test and adds
        // nothing.
        frame.clear();
        escaped = false;
    };
    for (uint8_t b : kiss) {
        if (b == kFend) {
            take();
        } else if (escaped) {
            // An escaped byte other than TFEND or TFESC is kept as it is.
            frame.push_back(b == kTfend ? kFend : b == kTfesc ? kFesc : b);
            escaped = false;
        } else if (b == kFesc) {
            escaped = true;
        } else {
            frame.push_back(b);
        }
    }
    if (!replay->frames_.empty()) replay->next_ = startMs + replay->interval_;
    return replay;
}

std::unique_ptr<ReplayTraffic> ReplayTraffic::load(const std::string& path, uint64_t intervalMs, uint64_t startMs,
                                                   std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = path + ": the replay capture cannot be read (" + std::strerror(errno) +
                "): check replay in the [sim] table";
        return nullptr;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::unique_ptr<ReplayTraffic> replay = fromBytes(bytes, intervalMs, startMs);
    if (replay->frames_.empty()) {
        error = path + ": the replay capture holds no AX.25 frame in KISS framing";
        return nullptr;
    }
    return replay;
}

// Needs at least one frame, for the index and for the modulo that starts the capture over after
// its last frame.
void ReplayTraffic::produce(TrafficFrame& out) {
    const Frame& f = frames_[position_];
    out.port = f.port;
    out.length = f.length;
    std::memcpy(out.bytes, bytes_.data() + f.offset, f.length);
    position_ = (position_ + 1) % frames_.size();
    next_ += interval_;
}

// Moves an overdue frame up to ms, so that time skipped is not made up in a burst; a later due
// time stays.
void ReplayTraffic::skipTo(uint64_t ms) {
    if (next_ != kNever && next_ < ms) next_ = ms;
}

}  // namespace kvx
