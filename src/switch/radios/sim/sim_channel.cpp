// The simulated channel's air, its timeline and its three radio ports.
#include "switch/radios/sim/sim_channel.h"

#include <algorithm>
#include <cstring>

#include "switch/link/frame_builder.h"
#include "switch/radios/sim/background_traffic.h"

namespace kvx {
namespace {

constexpr const char* kPortDescriptions[SimChannel::kPorts] = {
    "144.950 MHz  1200 bd  (simulated)",
    "430.675 MHz  9600 bd  (simulated)",
    "14.105 MHz    300 bd  (simulated)",
};

// The digipeaters of a frame's path that have not yet repeated it, read
// from the address field itself: our station's frames come as they are.
int hopsToGo(const uint8_t* frame, size_t length) {
    int hops = 0;
    for (size_t at = 2 * ax25::kAddressSize;
         at <= length && (frame[at - 1] & ax25::kSsidExtension) == 0 && at + ax25::kAddressSize <= length;
         at += ax25::kAddressSize)
        if ((frame[at + ax25::kAddressSize - 1] & ax25::kSsidTop) == 0) ++hops;
    return hops;
}

void markRepeated(uint8_t* frame, size_t length) {
    for (size_t at = 2 * ax25::kAddressSize;
         at <= length && (frame[at - 1] & ax25::kSsidExtension) == 0 && at + ax25::kAddressSize <= length;
         at += ax25::kAddressSize)
        frame[at + ax25::kAddressSize - 1] |= ax25::kSsidTop;
}

uint64_t airTimeMs(size_t length, uint32_t bitRate) {
    if (bitRate == 0) return 0;
    const uint64_t bits = (length + SimChannel::kFrameOverhead) * 8;
    return (bits * 1000 + bitRate - 1) / bitRate;  // a frame's last bit ends within its millisecond
}

}  // namespace

class SimChannel::Port : public RadioPort {
public:
    Port(SimChannel& channel, uint8_t number)
        : RadioPort(number), channel_(channel), name_("simulated channel port " + std::to_string(number)) {}

    const std::string& name() const override { return name_; }
    std::string description() const override { return kPortDescriptions[number() - 1]; }
    bool openNow(int, std::string&) override { return true; }
    void want(bool wanted, uint64_t) override { wanted_ = wanted; }
    void service(uint64_t nowMs, RadioEvents& events, bool read) override { channel_.service(nowMs, events, read); }
    bool send(const uint8_t* frame, size_t length) override {
        if (channel_.transmitOwn(number(), frame, length)) return true;
        ++counts_.notSent;
        return false;
    }
    void closeAfterSending(int) override {}
    bool isOpen() const override { return true; }
    int fd() const override { return -1; }
    uint64_t nextDueMs(uint64_t) const override { return channel_.nextDue(); }
    RadioCounts counts() const override { return counts_; }
    uint32_t bitRate() const override {
        return channel_.settings_.bitRate == 0 ? kNoAirBitRate : channel_.settings_.bitRate;
    }
    // Our frames wait for the air in the order sent, with their
    // digipeaters' sendings; the port holds up to tx_queue_ms of them.
    bool readyToSend(uint64_t) const override { return heldMs() < channel_.settings_.txQueueMs; }
    uint64_t readyAtMs(uint64_t nowMs) const override {
        const uint64_t bound = channel_.settings_.txQueueMs;
        const uint64_t free = channel_.airFree_[number() - 1];
        return free >= channel_.now_ + bound ? std::max(nowMs, free - bound + 1) : nowMs;
    }
    uint32_t transmitBoundMs() const override { return channel_.settings_.txQueueMs; }

    bool wanted() const { return wanted_; }

private:
    uint64_t heldMs() const {
        const uint64_t free = channel_.airFree_[number() - 1];
        return free > channel_.now_ ? free - channel_.now_ : 0;
    }

    SimChannel& channel_;
    std::string name_;
    bool wanted_ = false;
    RadioCounts counts_;
};

SimChannel::SimChannel(const SimSettings& settings, const ax25::LinkSettings& farLink, uint64_t startMs,
                       std::unique_ptr<TrafficSource> traffic)
    : settings_(settings),
      far_(settings, farLink, *this),
      traffic_(std::move(traffic)),
      inFlight_(std::make_unique<InFlight[]>(kMaxInFlight)),
      scratch_(std::make_unique<uint8_t[]>(kMaxFrame)),
      trafficFrame_(std::make_unique<TrafficFrame>()),
      now_(startMs),
      lossRandom_(settings.seed * 0x100000001B3ull + 0x1055) {
    if (!traffic_)
        traffic_ = std::make_unique<BackgroundTraffic>(settings.seed, settings.monitorRate, startMs, settings.board,
                                                       settings.echo);
    for (int i = 0; i < kPorts; ++i) ports_[i] = std::make_unique<Port>(*this, static_cast<uint8_t>(i + 1));
    const double loss = std::clamp(settings.loss, 0.0, 0.9);
    lossThreshold_ = static_cast<uint64_t>(loss * 18446744073709551616.0);  // 2^64
    for (uint64_t& free : airFree_) free = startMs;
}

SimChannel::~SimChannel() = default;

RadioPort& SimChannel::port(int index) { return *ports_[index]; }
const RadioPort& SimChannel::port(int index) const { return *ports_[index]; }

bool SimChannel::lose() {
    if (lossThreshold_ == 0) return false;
    const bool lost = lossRandom_.next() < lossThreshold_;
    lost_ += lost ? 1 : 0;
    return lost;
}

bool SimChannel::transmitOwn(uint8_t port, const uint8_t* frame, size_t length) {
    if (length == 0 || length > kMaxFrame || port < 1 || port > kPorts) return false;
    ax25::ParsedFrame f;
    const bool toFar = ax25::parseFrame(frame, length, f) && far_.isStation(f.destination);
    return onAir(port, frame, length, now_, toFar, toFar);
}

void SimChannel::farTransmit(uint8_t port, const uint8_t* frame, size_t length, uint64_t now) {
    if (length == 0 || length > kMaxFrame) return;
    onAir(port, frame, length, now, false, true);
}

bool SimChannel::onAir(uint8_t port, const uint8_t* frame, size_t length, uint64_t now, bool toFar, bool heard) {
    int slot = -1;
    if (heard) {
        for (int i = 0; i < kMaxInFlight && slot < 0; ++i)
            if (!flight(i).used) slot = i;
        if (slot < 0) return false;  // the channel is full: nobody hears it, nothing is on the air
    }
    // Every sending of the frame, by its sender and by each digipeater, takes the air in turn.
    const uint64_t sendings = static_cast<uint64_t>(hopsToGo(frame, length)) + 1;
    uint64_t& free = airFree_[port - 1];
    const uint64_t start = std::max(now, free);
    free = start + sendings * airTimeMs(length, settings_.bitRate);
    if (!heard || lose()) return true;
    InFlight& f = flight(slot);
    f.used = true;
    f.toFar = toFar;
    f.port = port;
    f.due = free + sendings * settings_.delayMs;
    f.order = order_++;
    f.length = length;
    std::memcpy(f.bytes, frame, length);
    markRepeated(f.bytes, length);
    return true;
}

int SimChannel::earliestInFlight() const {
    int best = -1;
    for (int i = 0; i < kMaxInFlight; ++i) {
        const InFlight& f = flight(i);
        if (!f.used) continue;
        if (best < 0 || f.due < flight(best).due ||
            (f.due == flight(best).due && f.order < flight(best).order))
            best = i;
    }
    return best;
}

uint64_t SimChannel::nextDue() const {
    const int slot = earliestInFlight();
    uint64_t due = slot >= 0 ? flight(slot).due : kNever;
    due = std::min(due, far_.nextDue());
    return std::min(due, traffic_->nextDue());
}

// The frame leaves the air before it is handed on: what is sent in answer
// finds the slot free.
void SimChannel::deliver(int slot, RadioEvents& events) {
    const uint64_t due = flight(slot).due;
    InFlight& f = flight(slot);
    f.used = false;
    const size_t length = f.length;
    const uint8_t port = f.port;
    std::memcpy(scratch_.get(), f.bytes, length);
    if (!f.toFar) {
        events.radioFrame(*ports_[port - 1], scratch_.get(), length);
        return;
    }
    ax25::ParsedFrame parsed;
    if (ax25::parseFrame(scratch_.get(), length, parsed)) far_.hear(port, parsed, due);
}

void SimChannel::service(uint64_t now, RadioEvents& events, bool read) {
    if (now > kMaxTrafficCatchUpMs) traffic_->skipTo(now - kMaxTrafficCatchUpMs);
    // In time order; at the same millisecond, the air first (in the order
    // sent), then the far stations, then the other traffic. While the
    // station does not read, time stops at the first frame it would hear.
    for (;;) {
        const int slot = earliestInFlight();
        const uint64_t airDue = slot >= 0 ? flight(slot).due : kNever;
        const uint64_t farDue = far_.nextDue();
        const uint64_t trafficDue = traffic_->nextDue();
        const uint64_t due = std::min({airDue, farDue, trafficDue});
        if (due == kNever || due > now) break;
        now_ = std::max(now_, due);
        if (airDue == due) {
            if (!flight(slot).toFar && !read) break;
            deliver(slot, events);
        } else if (farDue == due) {
            far_.runNext();
        } else {
            if (!read) break;
            TrafficFrame& frame = *trafficFrame_;
            traffic_->produce(frame);
            if (frame.length != 0 && frame.port >= 1 && frame.port <= kPorts)
                events.radioFrame(*ports_[frame.port - 1], frame.bytes, frame.length);
        }
    }
    now_ = std::max(now_, now);
}

}  // namespace kvx
