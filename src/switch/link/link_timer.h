// The data link's clocks: a timer that runs to a deadline in milliseconds
// of a time the owner passes in (never read from the system, so tests move
// it by hand), and the smoothed round-trip estimate that sets T1.
#pragma once
#include <algorithm>
#include <cstdint>

namespace kvx::ax25 {

constexpr uint64_t kNoDeadline = UINT64_MAX;

class LinkTimer {
public:
    void start(uint64_t now, uint32_t durationMs) {
        running_ = true;
        startedAt_ = now;
        deadline_ = now + durationMs;
    }
    void stop() { running_ = false; }
    bool running() const { return running_; }
    bool expired(uint64_t now) const { return running_ && now >= deadline_; }
    uint64_t deadline() const { return running_ ? deadline_ : kNoDeadline; }
    uint64_t startedAt() const { return startedAt_; }

private:
    bool running_ = false;
    uint64_t startedAt_ = 0;
    uint64_t deadline_ = 0;
};

// T1 from the smoothed round-trip time (SRT): T1 = 2 x SRT, kept between a
// floor and a ceiling; SRT moves an eighth of the way to each clean sample
// (one taken without a retransmission in between, so that an answer to an
// earlier copy never passes for a fast one). Each retry while waiting
// doubles T1, up to the ceiling, so a busy channel is not flooded.
class RoundTrip {
public:
    static constexpr uint32_t kFloorMs = 500;

    // `baseMs` is the T1 to use before any sample: the setting, scaled for
    // the digipeaters of the path.
    void reset(uint32_t baseMs) {
        base_ = std::max(baseMs, kFloorMs);
        srt_ = base_ / 2;
        measured_ = false;
    }
    void sample(uint64_t elapsedMs) {
        const uint64_t rtt = std::min<uint64_t>(elapsedMs, ceiling());
        if (!measured_) {
            // The setting is a guess for any channel: blending the first
            // real sample into it by an eighth left T1 near 2.5 s on a
            // 9600 bit/s link answering in 0.3 s for most of a transfer.
            measured_ = true;
            srt_ = static_cast<uint32_t>(rtt);
            return;
        }
        srt_ = static_cast<uint32_t>((7ull * srt_ + rtt) / 8);
    }
    uint32_t t1() const { return std::clamp<uint32_t>(2 * srt_, kFloorMs, ceiling()); }
    // After `retries` expiries in a row. The doubling stops at twice what an
    // answer can take (T1, or the round trip with a whole window of the far
    // station's frames on the air before it, `windowAirMs`): beyond that a
    // lost poll only leaves a fast link idle, as a ceiling from the setting
    // alone did (3, 6, then 12 s on a 9600 bit/s link).
    uint32_t t1AfterRetries(int retries, uint32_t windowAirMs) const {
        const uint64_t backedOff = static_cast<uint64_t>(t1()) << std::min(retries, 4);
        const uint64_t answer = std::max<uint64_t>(t1(), static_cast<uint64_t>(srt_) + windowAirMs);
        return static_cast<uint32_t>(std::min<uint64_t>({backedOff, 2 * answer, ceiling()}));
    }
    uint32_t srt() const { return srt_; }

private:
    uint32_t ceiling() const { return 4 * base_; }

    uint32_t base_ = 3000;
    uint32_t srt_ = 1500;
    bool measured_ = false;
};

}  // namespace kvx::ax25
