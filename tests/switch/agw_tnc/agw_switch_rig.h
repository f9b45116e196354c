// The AGW backend as the terminal drives it, against a stand-in server on
// loopback: the start-up requests, what the host port is delivered, a link
// made, with the tick counter and the monotonic clock moved on by hand.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "switch/agw_tnc/agw_factory.h"
#include "switch/agw_tnc/agw_tnc.h"
#include "tests/switch/agw_tnc/fake_agw_server.h"
#include "common/platform/memory_clock.h"
#include "common/platform/memory_monotonic_clock.h"

namespace agwtest {

using namespace std::string_literals;
using kvxtest::eventually;
using kvxtest::FakeAgwServer;

constexpr uint8_t kInterrupt = 0x7F;
constexpr uint8_t kHostPort = 1;
constexpr uint64_t kOverOneSecond = 1100;  // ms
constexpr int kQuietMs = 150;              // how long nothing more is awaited

// The tick counter for record stamps, the monotonic clock for the timers.
struct Clocks {
    molt::MemoryClock ticks;
    molt::MemoryMonotonicClock monotonic;
    kvx::SwitchEnvironment env() { return {ticks, monotonic}; }
};

inline kvx::AgwSettings settingsFor(uint16_t port) {
    kvx::AgwSettings s;
    s.port = port;
    s.answerTimeoutMs = 300;
    kvx::parseCallsign("W1AAA", s.callsign);
    return s;
}

class AgwSwitchTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock.ticks.ticks = 1000;
        clock.monotonic.ms = 5000;
        make(settingsFor(server.port()));
    }

    // The host ports over a TNC of their own, as the factory builds them.
    void make(const kvx::AgwSettings& settings) {
        agw = kvx::makeAgwHostPorts(settings, clock.env());
        tnc = &static_cast<kvx::AgwTnc&>(agw->backend());
    }
    kvx::HostLinkState linkState(uint8_t port) const { return tnc->linkView(agw->linkSlot(port)).state; }

    // What the terminal does at start-up, then the port list and the greeting out of the way.
    void start() {
        uint8_t signature[5];
        ASSERT_TRUE(agw->readSignature(kInterrupt, signature));
        EXPECT_EQ(std::string(signature, signature + 5), "ZELKA");
        agw->setPortFlags(kHostPort, 2, 0x80);
        agw->setPortFlags(kHostPort, 2, 0x80);
        ASSERT_TRUE(serverGot(1, "RXGkm"));
        server.send('G', 0, "", "", "1;Port1 test radio;Port2 INVALID CHANNEL;\0"s);
        received();
    }

    bool serverGot(int connection, const std::string& kinds) {
        return eventually([&] { return server.kinds(connection) == kinds; }, [&] { agw->upkeep(); });
    }
    kvxtest::AgwMessage lastMessage() { return server.received().back(); }

    // Everything the host port is delivered within a short while.
    std::string received(uint8_t port = kHostPort) {
        std::string all;
        uint8_t buffer[350];
        eventually([&] { return false; }, [&] {
            for (uint16_t n; (n = agw->receiveData(port, buffer, sizeof buffer)) != 0;)
                all.append(reinterpret_cast<char*>(buffer), n);
        }, kQuietMs);
        return all;
    }
    std::string receivedUntil(const std::string& end, uint8_t port = kHostPort) {
        std::string all;
        uint8_t buffer[350];
        eventually([&] { return all.size() >= end.size() && all.compare(all.size() - end.size(), end.size(), end) == 0; },
                   [&] {
                       const uint16_t n = agw->receiveData(port, buffer, sizeof buffer);
                       all.append(reinterpret_cast<char*>(buffer), n);
                   });
        return all;
    }
    void send(const std::string& line, uint8_t port = kHostPort) {
        agw->sendData(port, reinterpret_cast<const uint8_t*>(line.data()), static_cast<uint16_t>(line.size()));
    }
    molt::SwitchState stateAfterAck(uint8_t port = kHostPort) {
        molt::SwitchState s = agw->getState(port);
        agw->ackState(port);
        return s;
    }
    std::string sessionCall(molt::SessionInfo& info, uint8_t port = kHostPort) {
        uint8_t field[10];
        std::fill(field, field + 10, ' ');
        info = agw->getSessionInfo(port, field);
        std::string call(field, field + 10);
        return call.substr(0, call.find(' '));
    }
    // The command names W2BBB unless `far` says otherwise; the server
    // answers the connect on AGW port 0.
    void connectTo(const std::string& command, uint8_t port = kHostPort, const std::string& far = "W2BBB") {
        const size_t before = server.received().size();
        send(command + "\r", port);
        ASSERT_TRUE(eventually([&] {
            const auto all = server.received();
            return all.size() > before && (all.back().kind == 'C' || all.back().kind == 'v') && all.back().to == far;
        }, [&] { agw->upkeep(); }));
        server.send('C', 0, far, "W1AAA", "*** CONNECTED With Station " + far + "\r\0"s);
        ASSERT_EQ(receivedUntil(far + "\r", port), "*** CONNECTED to " + far + "\r");
        stateAfterAck(port);
    }

    FakeAgwServer server;
    Clocks clock;
    std::unique_ptr<kvx::HostPorts> agw;
    kvx::AgwTnc* tnc = nullptr;  // agw's
};

}  // namespace agwtest
