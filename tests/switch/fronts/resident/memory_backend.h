// A backend for the resident switch's tests: per host port, queues the test
// fills (deliveries, state changes, monitor records) and a log of the flags
// and session requests it was given.
#pragma once
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "common/host/resident_switch.h"

namespace kvx::test {

class MemoryBackend : public molt::ResidentSwitch {
public:
    struct Port {
        std::deque<std::string> deliveries;
        std::deque<molt::SwitchState> states;
        std::string farCall = "W1BBS";
        std::deque<uint8_t> records;  // one record per entry, its first data byte
        molt::SwitchLosses losses;
        std::vector<std::pair<uint16_t, uint16_t>> flags;  // every SetPortFlags
        std::vector<uint16_t> sessionRequests;
        std::string sent;
        int acks = 0;
    };

    bool readSignature(uint8_t, molt::SignatureOut out) override {
        std::memcpy(out.data(), "ZELKA", out.size());
        return true;
    }
    uint8_t setPortFlags(uint8_t port, uint16_t dx, uint16_t cx) override {
        at(port).flags.emplace_back(dx, cx);
        return flagsResult;
    }
    void sendData(uint8_t port, const uint8_t* data, uint16_t count) override {
        at(port).sent.append(reinterpret_cast<const char*>(data), count);
    }
    uint16_t receiveData(uint8_t port, uint8_t* buffer, uint16_t capacity) override {
        auto& q = at(port).deliveries;
        if (q.empty()) return 0;
        const std::string d = q.front();
        q.pop_front();
        const size_t n = std::min<size_t>(d.size(), capacity);
        std::memcpy(buffer, d.data(), n);
        ++taken;
        return static_cast<uint16_t>(n);
    }
    molt::SwitchState getState(uint8_t port) override {
        auto& q = at(port).states;
        return q.empty() ? molt::SwitchState{} : q.front();
    }
    void ackState(uint8_t port) override {
        auto& p = at(port);
        ++p.acks;
        if (!p.states.empty()) p.states.pop_front();
    }
    void sessionRequest(uint8_t port, uint16_t code) override { at(port).sessionRequests.push_back(code); }
    molt::SessionInfo getSessionInfo(uint8_t port, molt::SessionCallsignOut callsign) override {
        const std::string& call = at(port).farCall;
        std::memcpy(callsign.data(), call.data(), std::min(call.size(), callsign.size()));
        return {0x0201, 0, 0, 0};
    }
    uint16_t fetchMonitorFrame(uint8_t port, molt::MonitorRecordOut buffer) override {
        auto& q = at(port).records;
        if (q.empty()) return 0;
        std::fill(buffer.begin(), buffer.end(), 0);
        buffer[5] = q.front();
        q.pop_front();
        return 6;
    }
    void f4Request(uint8_t, uint16_t) override {}
    molt::SwitchLosses takeLosses(uint8_t port) override {
        const molt::SwitchLosses l = at(port).losses;
        at(port).losses = {};
        return l;
    }

    Port& at(uint8_t port) { return ports[port - 1]; }
    Port ports[64];
    int taken = 0;  // deliveries taken by anyone
    uint8_t flagsResult = 0;  // what every SetPortFlags answers
};

}  // namespace kvx::test
