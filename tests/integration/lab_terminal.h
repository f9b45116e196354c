// The terminal's side of the switch host interface, in the lab drivers: it
// makes the requests the terminal makes (presence, the two start-up
// SetPortFlags, ReceiveData, GetState with AckState and GetSessionInfo,
// FetchMonitorFrame, SendData, ESC, the final SetPortFlags) of the backend
// under test, and keeps what came back, the monitored frames decoded by the
// terminal's own monitor.
#pragma once
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "common/format/char_sink.h"
#include "common/monitor/monitor.h"
#include "common/monitor/monitor_record.h"
#include "switch/agw_tnc/agw_factory.h"
#include "switch/radios/kiss/kiss_factory.h"
#include "switch/station/station_switch.h"
#include "switch/settings/switch_environment.h"
#include "common/platform/monotonic_clock.h"
#include "common/platform/tick_counter.h"
#include "common/host/resident_switch.h"

namespace lab {

// Ticks since local midnight from the real clock, as the terminal counts them.
class WallTicks : public molt::TickCounter {
public:
    uint32_t ticksSinceMidnight() override {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        tm local{};
        localtime_r(&now.tv_sec, &local);
        const auto seconds = static_cast<uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
        return molt::ticksAtTimeOfDay(seconds, static_cast<uint32_t>(now.tv_nsec));
    }
};

// The lab's timers: CLOCK_MONOTONIC, as the terminal's own.
class LabMonotonicClock : public molt::MonotonicClock {
public:
    uint64_t milliseconds() override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    }
};

// The monitor reads the hour at display time; a fixed noon lets the offline
// decoder, given the same --clock, show the very same lines.
class NoonTicks : public molt::TickCounter {
public:
    uint32_t ticksSinceMidnight() override { return 12u << 16; }
};

class ByteSink : public molt::CharSink {
public:
    void emitChar(uint8_t c) override { bytes.push_back(static_cast<char>(c)); }
    std::string bytes;
};

struct StateChange {
    bool connected = false;
    std::string call;
    molt::SessionInfo info;
    uint8_t linkState() const { return static_cast<uint8_t>(info.ax >> 8); }
};

// Switch is the backend: kvx::HostPorts over a TNC reached over AGW, or
// kvx::StationSwitch over KISS TNCs.
template <class Switch>
class LabTerminal {
public:
    static constexpr uint8_t kHostPort = 1;

    template <class Settings>
    LabTerminal(const Settings& settings, FILE* records)
        : records_(records), monitor_(sink_, noon_, monitorSettings_),
          backend_(make<Switch>(settings)), interrupt_(settings.interrupt) {
        monitorSettings_.monitorOn = 1;
    }

    bool start() {
        uint8_t signature[molt::kSignatureLength];
        if (!backend_->readSignature(interrupt_, signature)) return false;
        backend_->setPortFlags(kHostPort, 2, 0x80);
        backend_->setPortFlags(kHostPort, 2, 0x80);
        return true;
    }
    void stop() { backend_->setPortFlags(kHostPort, 0, 0); }

    void step() {
        uint8_t buffer[molt::kSwitchBufferSize];
        for (uint16_t n; (n = backend_->receiveData(kHostPort, buffer, sizeof buffer)) != 0;)
            text_.append(reinterpret_cast<char*>(buffer), n);
        while (backend_->fetchMonitorFrame(kHostPort, buffer) != 0) {
            const int length = buffer[3] | buffer[4] << 8;
            for (int i = 0; i < length && i < molt::kMonitorCopySize; ++i) std::fprintf(records_, "%02X", buffer[i]);
            for (int i = length; i < 338; ++i) std::fprintf(records_, "%02X", i < 336 ? 0 : buffer[i]);
            std::fprintf(records_, "\n");
            std::fflush(records_);
            sentFrames_ += (buffer[2] & molt::kPortSentBit) ? 1 : 0;
            const size_t before = sink_.bytes.size();
            monitor_.monitorStep(buffer);
            shown_.push_back(sink_.bytes.substr(before));
        }
        const molt::SwitchState state = backend_->getState(kHostPort);
        if (state.dx != 0) {
            backend_->ackState(kHostPort);
            StateChange change;
            change.connected = state.cx != 0;
            uint8_t field[10];
            std::fill(field, field + 10, ' ');
            change.info = backend_->getSessionInfo(kHostPort, field);
            change.call.assign(reinterpret_cast<char*>(field), 10);
            change.call.erase(change.call.find_last_not_of(' ') + 1);
            changes_.push_back(change);
            std::printf("state change: %s %s AX=%04X BX=%04X CX=%04X DX=%04X\n",
                        change.connected ? "connection" : "no connection", change.call.c_str(), change.info.ax,
                        change.info.bx, change.info.cx, change.info.dx);
        }
    }

    void sendLine(const std::string& line) {
        const std::string bytes = line + "\r";
        backend_->sessionRequest(kHostPort, 1);
        backend_->sendData(kHostPort, reinterpret_cast<const uint8_t*>(bytes.data()),
                           static_cast<uint16_t>(bytes.size()));
    }
    void escape() { backend_->sessionRequest(kHostPort, 2); }

    const std::string& text() const { return text_; }
    const std::string& monitorBytes() const { return sink_.bytes; }
    const std::vector<std::string>& shown() const { return shown_; }
    const std::vector<StateChange>& changes() const { return changes_; }
    int sentFrames() const { return sentFrames_; }
    Switch& backend() { return *backend_; }

private:
    // A backend takes the monotonic clock beside the tick counter, or the
    // tick counter alone.
    template <class S, class Settings>
    std::unique_ptr<S> make(const Settings& settings) {
        if constexpr (std::is_same_v<S, kvx::StationSwitch>)
            return kvx::makeKissSwitch(settings, kvx::SwitchEnvironment{ticks_, clock_});
        else if constexpr (std::is_same_v<Settings, kvx::AgwSettings>)
            return kvx::makeAgwHostPorts(settings, kvx::SwitchEnvironment{ticks_, clock_});
        else if constexpr (std::is_constructible_v<S, const Settings&, kvx::SwitchEnvironment>)
            return std::make_unique<S>(settings, kvx::SwitchEnvironment{ticks_, clock_});
        else
            return std::make_unique<S>(settings, ticks_);
    }

    FILE* records_;
    WallTicks ticks_;
    LabMonotonicClock clock_;
    NoonTicks noon_;
    ByteSink sink_;
    molt::MonitorSettings monitorSettings_;
    molt::Monitor monitor_;
    std::unique_ptr<Switch> backend_;
    uint8_t interrupt_ = 0;
    std::string text_;
    std::vector<std::string> shown_;  // the monitor's text, record by record
    std::vector<StateChange> changes_;
    int sentFrames_ = 0;
};

}  // namespace lab
