// The simulator driven as the terminal drives it, with the clocks moved on
// by hand one tick at a time (the tick counter by one, the monotonic clock
// by a tick's 55 ms): what arrives by ReceiveData is gathered, and every
// monitor record is decoded by the terminal's own monitor.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "switch/radios/sim/sim_factory.h"
#include "switch/station/station_switch.h"
#include "common/monitor/monitor.h"
#include "common/platform/memory_clock.h"
#include "common/platform/memory_monotonic_clock.h"

namespace kvx::test {

inline Callsign call(const char* text) {
    Callsign c;
    parseCallsign(text, c);
    return c;
}

struct MonitorText : molt::CharSink {
    void emitChar(uint8_t c) override { text += c == '\r' ? '\n' : static_cast<char>(c); }
    std::string text;
};

class SimRig {
public:
    static constexpr uint64_t kMsPerTick = 55;

    static SimSettings quiet() {
        SimSettings s;
        s.monitorRate = 0;
        return s;
    }

    explicit SimRig(const SimSettings& settings = quiet(), uint32_t startTick = 1000,
                    std::unique_ptr<TrafficSource> traffic = nullptr)
        : clock_(startTick),
          owned_(makeSimSwitch(0x7F, call("N0CALL"), settings, {clock_.clock, clock_.monotonic}, std::move(traffic))),
          sim(*owned_) {
        monitorSettings.monitorOn = 1;
    }

    // The two SetPortFlags of the terminal's start-up.
    void start() {
        EXPECT_EQ(sim.setPortFlags(port, 2, 0x80), 0);
        EXPECT_EQ(sim.setPortFlags(port, 2, 0x80), 0);
        take();
    }
    void send(std::string line) {
        line += '\r';
        sim.sessionRequest(port, 1);
        sim.sendData(port, reinterpret_cast<const uint8_t*>(line.data()), static_cast<uint16_t>(line.size()));
        take();
    }
    void tick() {
        clock_.clock.ticks = (clock_.clock.ticks + 1) % molt::kTicksPerDay;  // as the daily counter wraps
        clock_.monotonic.advance(kMsPerTick);
        take();
    }
    // Moves on `seconds` worth of ticks.
    void run(double seconds) {
        for (int i = static_cast<int>(seconds * 18.2); i > 0; --i) tick();
    }
    // Moves on until `text` has arrived, for at most `seconds`; false if it never does.
    bool runUntil(const std::string& text, double seconds) {
        for (int i = static_cast<int>(seconds * 18.2); i > 0; --i) {
            if (received.find(text) != std::string::npos) return true;
            tick();
        }
        return received.find(text) != std::string::npos;
    }
    // Every delivery and every monitor record waiting now.
    void take() {
        uint8_t buffer[molt::kSwitchBufferSize];
        while (uint16_t n = sim.receiveData(port, buffer, sizeof buffer)) {
            deliveries.emplace_back(buffer, buffer + n);
            received.append(reinterpret_cast<const char*>(buffer), n);
            deliveryTicks.push_back(clock_.clock.ticks);
        }
        while (sim.fetchMonitorFrame(port, buffer) != 0) {
            records.emplace_back(buffer, buffer + molt::kMonitorFetchSize);
            monitor.monitorStep(buffer);
        }
    }
    uint32_t ticks() const { return clock_.clock.ticks; }
    uint64_t milliseconds() const { return clock_.monotonic.ms; }
    // Sets the tick counter alone (the wall clock was set), without taking anything.
    void setTicks(uint32_t t) { clock_.clock.ticks = t; }
    // Moves the monotonic clock alone, without taking anything.
    void advanceMilliseconds(uint64_t ms) { clock_.monotonic.advance(ms); }
    std::string sessionCallsign(molt::SessionInfo& info) {
        uint8_t field[10];
        std::fill(field, field + 10, ' ');
        info = sim.getSessionInfo(port, field);
        return std::string(field, field + 10);
    }

private:
    struct StartedClock {
        explicit StartedClock(uint32_t t) { clock.ticks = t; }
        molt::MemoryClock clock;
        molt::MemoryMonotonicClock monotonic;
    };
    StartedClock clock_;
    std::unique_ptr<StationSwitch> owned_;

public:
    StationSwitch& sim;
    uint8_t port = 1;
    std::string received;
    std::vector<std::vector<uint8_t>> deliveries;
    std::vector<uint32_t> deliveryTicks;
    std::vector<std::vector<uint8_t>> records;
    MonitorText monitorText;
    molt::MonitorSettings monitorSettings;
    molt::Monitor monitor{monitorText, clock_.clock, monitorSettings};
};

}  // namespace kvx::test
