// A radio port in memory for the station's tests: a TNC whose air sends at
// a bit rate on a clock the test moves by hand, that holds at most a bound
// of air time not yet sent, and keeps every frame it was handed with when.
// Frames given to hear() reach the station at its next service().
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/platform/memory_monotonic_clock.h"
#include "switch/radios/radio/radio_port.h"

namespace kvxtest {

class MemoryRadio : public kvx::RadioPort {
public:
    struct Sent {
        std::vector<uint8_t> frame;
        uint64_t handedMs = 0;
        uint64_t heldMs = 0;  // of air not yet sent when it was handed
    };

    MemoryRadio(uint8_t number, molt::MemoryMonotonicClock& clock, uint32_t bitRate, uint32_t boundMs)
        : RadioPort(number), clock_(clock), bitRate_(bitRate), boundMs_(boundMs) {}

    const std::string& name() const override { return name_; }
    std::string description() const override { return "memory radio"; }
    bool openNow(int, std::string&) override { return true; }
    void want(bool, uint64_t) override {}
    void service(uint64_t, kvx::RadioEvents& events, bool read) override {
        if (!read) return;
        std::vector<std::vector<uint8_t>> heard;
        heard.swap(toHear_);
        for (const auto& f : heard) events.radioFrame(*this, f.data(), f.size());
    }
    bool send(const uint8_t* frame, size_t length) override {
        const uint64_t now = clock_.ms;
        sent.push_back({std::vector<uint8_t>(frame, frame + length), now, heldMs(now)});
        airUntil_ = std::max(airUntil_, now) + airMs(length);
        return true;
    }
    void closeAfterSending(int) override {}
    bool isOpen() const override { return true; }
    int fd() const override { return -1; }
    uint64_t nextDueMs(uint64_t nowMs) const override { return toHear_.empty() ? kNever : nowMs; }
    kvx::RadioCounts counts() const override { return {}; }
    uint32_t bitRate() const override { return bitRate_; }
    bool readyToSend(uint64_t nowMs) const override { return heldMs(nowMs) < boundMs_; }
    uint64_t readyAtMs(uint64_t nowMs) const override {
        return airUntil_ >= nowMs + boundMs_ ? airUntil_ - boundMs_ + 1 : nowMs;
    }
    uint32_t transmitBoundMs() const override { return boundMs_; }

    void hear(const std::vector<uint8_t>& frame) { toHear_.push_back(frame); }
    uint64_t heldMs(uint64_t nowMs) const { return airUntil_ > nowMs ? airUntil_ - nowMs : 0; }
    // With its flags and FCS, as a TNC sends it.
    uint64_t airMs(size_t length) const { return ((length + 4) * 8 * 1000 + bitRate_ - 1) / bitRate_; }

    std::vector<Sent> sent;

private:
    molt::MemoryMonotonicClock& clock_;
    uint32_t bitRate_;
    uint32_t boundMs_;
    uint64_t airUntil_ = 0;
    std::string name_ = "memory";
    std::vector<std::vector<uint8_t>> toHear_;
};

}  // namespace kvxtest
