// Our station on the simulated channel, for the channel's tests: one data
// link of ours that sends through a radio port of the channel and hears what
// the channel hands on, with the clock moved on by hand. Every frame heard
// and sent is kept with its millisecond, and text waits here until the
// link's queue can take it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "switch/link/link.h"
#include "tests/switch/link/link_rig.h"
#include "switch/radios/sim/sim_channel.h"

namespace kvx::test {

using Bytes = std::vector<uint8_t>;

inline Callsign callOf(const char* text) {
    Callsign c;
    parseCallsign(text, c);
    return c;
}

struct AirFrame {
    uint64_t atMs;
    uint8_t port;
    Bytes bytes;
    friend bool operator==(const AirFrame&, const AirFrame&) = default;
};

inline SimSettings quietChannel() {
    SimSettings s;
    s.monitorRate = 0;
    return s;
}

class ChannelRig : public ax25::LinkSink, public RadioEvents {
public:
    explicit ChannelRig(const SimSettings& settings = quietChannel(), std::unique_ptr<TrafficSource> traffic = nullptr,
                        const ax25::LinkSettings& linkSettings = {}, uint64_t startMs = 1000)
        : channel(settings, linkSettings, startMs, std::move(traffic)), link(*this, linkSettings), now(startMs) {
        channel.port(0).service(now, *this, true);
    }

    // Our link to `call` on radio port `portIndex + 1`, by way of `via`.
    void connect(const char* call, int portIndex = 0, const std::vector<const char*>& via = {}) {
        portIndex_ = portIndex;
        ax25::LinkAddress a;
        a.local = own;
        a.remote = callOf(call);
        for (const char* d : via) a.path.calls[a.path.count++] = callOf(d);
        link.setAddress(a);
        link.connect(now);
    }
    void send(const std::string& text) {
        toSend_ += text;
        feed();
    }
    // One step of the clock; the channel is serviced through each of its ports in turn.
    void step(uint64_t ms = 1, bool read = true) {
        now += ms;
        serviceNow(read);
    }
    void serviceNow(bool read = true) {
        channel.port(turn_++ % SimChannel::kPorts).service(now, *this, read);
        link.tick(now);
        feed();
    }
    // Steps of `ms` until `done`, for at most `limitMs`; false if it never is.
    bool runUntil(const std::function<bool()>& done, uint64_t limitMs, uint64_t ms = 1) {
        for (const uint64_t end = now + limitMs; now < end; step(ms))
            if (done()) return true;
        return done();
    }
    bool sentAll() const { return toSend_.empty() && link.queued() == 0; }

    // Frames heard from `call` of the kind `kind`.
    int heardFrom(const char* call, ax25::FrameKind kind) const {
        int n = 0;
        for (const AirFrame& f : heard) {
            ax25::ParsedFrame p;
            if (ax25::parseFrame(f.bytes.data(), f.bytes.size(), p) && p.source == callOf(call) && p.kind == kind) ++n;
        }
        return n;
    }

    // RadioEvents
    void radioFrame(RadioPort& port, const uint8_t* frame, size_t length) override {
        heard.push_back({now, port.number(), Bytes(frame, frame + length)});
        if (getenv("LDBG")) fprintf(stderr, "%llu heard %s\n", (unsigned long long)now, describe(frame, length, true).c_str());
        ax25::ParsedFrame f;
        if (!ax25::parseFrame(frame, length, f)) return;
        if (port.number() != portIndex_ + 1 || !(f.destination == own) || !ax25::pathDone(f)) return;
        if (!(f.source == link.address().remote) || !(ax25::returnPath(f) == link.address().path)) return;
        link.receive(f, now);
    }
    void radioOpened(RadioPort&, bool) override { ADD_FAILURE() << "the channel's ports are always open"; }
    void radioLost(RadioPort&, const std::string& why) override { ADD_FAILURE() << "port lost: " << why; }

    // LinkSink
    void linkTransmit(ax25::Link&, const uint8_t* frame, size_t length) override {
        sent.push_back({now, static_cast<uint8_t>(portIndex_ + 1), Bytes(frame, frame + length)});
        if (getenv("LDBG")) fprintf(stderr, "%llu SENT %s st=%d\n", (unsigned long long)now, describe(frame, length, link.extended()).c_str(), (int)link.state());
        EXPECT_TRUE(channel.port(portIndex_).send(frame, length));
    }
    void linkReceived(ax25::Link&, const uint8_t* data, size_t length) override {
        received.append(reinterpret_cast<const char*>(data), length);
    }
    void linkEvent(ax25::Link&, LinkEvent event) override { events.push_back(event); }

    SimChannel channel;
    ax25::Link link;
    Callsign own = callOf("N0CALL");
    uint64_t now;
    std::string received;
    std::vector<LinkEvent> events;
    std::vector<AirFrame> heard;
    std::vector<AirFrame> sent;

private:
    void feed() {
        if (toSend_.empty() || !link.up()) return;
        const size_t n = link.send(reinterpret_cast<const uint8_t*>(toSend_.data()), toSend_.size(), now);
        toSend_.erase(0, n);
    }

    int portIndex_ = 0;
    int turn_ = 0;
    std::string toSend_;
};

}  // namespace kvx::test
