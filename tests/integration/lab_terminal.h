// The terminal's side of the switch host interface, in the lab driver: it
// makes the requests the terminal makes (presence, the two start-up
// SetPortFlags, ReceiveData, GetState with AckState and GetSessionInfo,
// FetchMonitorFrame, SendData, ESC, the final SetPortFlags) and keeps what
// came back, the monitored frames decoded by the terminal's own monitor.
#pragma once
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "format/char_sink.h"
#include "kvxswitch/agw/agw_switch.h"
#include "monitor/monitor.h"

namespace lab {

// Ticks since local midnight from the real clock, as the PC counts them.
class WallTicks : public molt::TickCounter {
public:
    uint32_t ticksSinceMidnight() override {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        tm local{};
        localtime_r(&now.tv_sec, &local);
        const uint64_t ms = (local.tm_hour * 3600ull + local.tm_min * 60ull + local.tm_sec) * 1000ull +
                            static_cast<uint64_t>(now.tv_nsec / 1000000);
        return static_cast<uint32_t>(ms * 1193182ull / 65536ull / 1000ull);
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

class LabTerminal {
public:
    static constexpr uint8_t kHostPort = 1;

    LabTerminal(const kvx::AgwSettings& settings, FILE* records) : records_(records), monitor_(sink_, noon_, monitorSettings_) {
        agw_ = std::make_unique<kvx::AgwSwitch>(settings, ticks_);
        monitorSettings_.monitorOn = 1;
        interrupt_ = settings.interrupt;
    }

    bool start() {
        uint8_t signature[molt::kSignatureLength];
        if (!agw_->readSignature(interrupt_, signature)) return false;
        agw_->setPortFlags(kHostPort, 2, 0x80);
        agw_->setPortFlags(kHostPort, 2, 0x80);
        return true;
    }
    void stop() { agw_->setPortFlags(kHostPort, 0, 0); }

    void step() {
        uint8_t buffer[molt::kSwitchBufferSize];
        for (uint16_t n; (n = agw_->receiveData(kHostPort, buffer, sizeof buffer)) != 0;)
            text_.append(reinterpret_cast<char*>(buffer), n);
        while (agw_->fetchMonitorFrame(kHostPort, buffer) != 0) {
            const int length = buffer[3] | buffer[4] << 8;
            for (int i = 0; i < length && i < molt::kMonitorCopySize; ++i) std::fprintf(records_, "%02X", buffer[i]);
            for (int i = length; i < 338; ++i) std::fprintf(records_, "%02X", i < 336 ? 0 : buffer[i]);
            std::fprintf(records_, "\n");
            std::fflush(records_);
            sentFrames_ += (buffer[2] & molt::kPortSentBit) ? 1 : 0;
            monitor_.monitorStep(buffer);
        }
        const molt::SwitchState state = agw_->getState(kHostPort);
        if (state.dx != 0) {
            agw_->ackState(kHostPort);
            StateChange change;
            change.connected = state.cx != 0;
            uint8_t field[10];
            std::fill(field, field + 10, ' ');
            change.info = agw_->getSessionInfo(kHostPort, field);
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
        agw_->sessionRequest(kHostPort, 1);
        agw_->sendData(kHostPort, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint16_t>(bytes.size()));
    }
    void escape() { agw_->sessionRequest(kHostPort, 2); }

    const std::string& text() const { return text_; }
    const std::string& monitorBytes() const { return sink_.bytes; }
    const std::vector<StateChange>& changes() const { return changes_; }
    int sentFrames() const { return sentFrames_; }
    kvx::AgwSwitch& agw() { return *agw_; }

private:
    FILE* records_;
    WallTicks ticks_;
    NoonTicks noon_;
    ByteSink sink_;
    molt::MonitorSettings monitorSettings_;
    molt::Monitor monitor_;
    std::unique_ptr<kvx::AgwSwitch> agw_;
    uint8_t interrupt_ = 0;
    std::string text_;
    std::vector<StateChange> changes_;
    int sentFrames_ = 0;
};

}  // namespace lab
