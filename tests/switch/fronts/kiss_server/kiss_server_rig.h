// The KISS server over a KISS backend whose radio ports are stand-in TNCs on
// loopback, or over the simulator, with KISS clients on socketpairs handed
// to the server. What a client is sent is taken apart here with a few lines
// of its own, not with the switch's codec, so that a fault there cannot
// hide itself. The links' timers and the simulated air run on a hand-moved
// clock; only the socket traffic is waited for.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/platform/memory_clock.h"
#include "common/platform/memory_monotonic_clock.h"
#include "switch/fronts/kiss_server/kiss_server.h"
#include "switch/radios/kiss/kiss_factory.h"
#include "switch/radios/sim/sim_factory.h"
#include "switch/station/station_switch.h"
#include "tests/switch/fronts/front_loop.h"
#include "tests/switch/agw_tnc/fake_agw_server.h"
#include "tests/switch/link/link_rig.h"
#include "tests/switch/radios/kiss/fake_kiss_server.h"

namespace kisstest {

using kvx::test::Bytes;
using kvxtest::eventually;
using kvxtest::kissEncode;

struct Heard {
    uint8_t command = 0;
    Bytes data;
};

// One KISS client: what it sends goes straight to its socket, what it is
// sent is gathered as whole frames.
class Client {
public:
    explicit Client(int fd) : fd_(fd) {}
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    void sendBytes(const Bytes& b) {
        ASSERT_EQ(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
    }
    void send(const Bytes& frame, uint8_t command = 0x00) { sendBytes(kissEncode(command, frame)); }
    // Takes what has come; false once the server has closed the connection.
    bool read() {
        uint8_t buffer[8192];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0) closed_ = true;
            if (n <= 0) break;
            pending_.insert(pending_.end(), buffer, buffer + n);
        }
        for (;;) {
            size_t start = 0;
            while (start < pending_.size() && pending_[start] != 0xC0) ++start;
            size_t end = start + 1;
            while (end < pending_.size() && pending_[end] != 0xC0) ++end;
            if (end >= pending_.size()) break;
            if (end - start > 1) {
                Heard h;
                h.command = pending_[start + 1];
                for (size_t i = start + 2; i < end; ++i) {
                    if (pending_[i] == 0xDB && i + 1 < end) {
                        ++i;
                        h.data.push_back(pending_[i] == 0xDC ? 0xC0 : 0xDB);
                    } else {
                        h.data.push_back(pending_[i]);
                    }
                }
                frames.push_back(h);
            }
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(end));
        }
        return !closed_;
    }
    bool closed() const { return closed_; }
    bool got(const Bytes& frame, uint8_t command = 0x00) const {
        for (const Heard& h : frames)
            if (h.command == command && h.data == frame) return true;
        return false;
    }
    int fd() const { return fd_; }

    std::vector<Heard> frames;

private:
    int fd_;
    bool closed_ = false;
    Bytes pending_;
};

// A UI frame from `from` with `text`, as a program would send it.
inline Bytes ui(const char* from, const std::string& text, const char* to = "APRS") {
    return kvx::test::frameFrom("UI C", from, to, Bytes(text.begin(), text.end()));
}

class Rig {
public:
    static constexpr const char* kStation = "W1AAA";

    // Over the KISS backend: two radio ports, a TNC stand-in each.
    explicit Rig(kvx::KissServerSettings settings = {}) {
        ticks.ticks = 1000;
        kvx::KissSettings s;
        s.callsign = kvx::test::callsign(kStation);
        s.link.version22 = false;  // the scripted far station speaks v2.0
        for (kvxtest::FakeKissServer* tnc : {&tnc1, &tnc2}) {
            kvx::KissPortSettings p;
            p.host = "127.0.0.1";
            p.tcpPort = tnc->port();
            p.txDelay = 25;
            s.ports.push_back(p);
        }
        s.openTimeoutMs = 500;
        auto kiss = kvx::makeKissSwitch(s, kvx::SwitchEnvironment{ticks, monotonic, true});
        station = kiss.get();
        owned = std::move(kiss);
        uint8_t signature[5];
        opened = owned->readSignature(0x7F, signature) &&
                 eventually([&] { return tnc1.connections() == 1 && tnc2.connections() == 1; });
        settings.enabled = true;
        server = std::make_unique<kvx::KissServer>(settings, station->station());
    }
    // Over the simulator, its made-up traffic off.
    Rig(kvx::KissServerSettings settings, const kvx::SimSettings& sim) {
        ticks.ticks = 1000;
        monotonic.ms = 1;
        auto s = kvx::makeSimSwitch(0x7F, kvx::test::callsign("N0CALL"), sim, {ticks, monotonic, true});
        station = s.get();
        owned = std::move(s);
        uint8_t signature[5];
        opened = owned->readSignature(0x7F, signature);
        settings.enabled = true;
        server = std::make_unique<kvx::KissServer>(settings, station->station());
    }

    // `sendBuffer`: a small socket buffer on the server's side, so that a
    // client that does not read fills the server's queue soon.
    std::unique_ptr<Client> connect(int sendBuffer = 0) {
        const int fd = kvxtest::adoptSocketpair(*server, sendBuffer);
        return fd >= 0 ? std::make_unique<Client>(fd) : nullptr;
    }

    // One pass of the daemon's loop, as far as the server and backend go.
    void step() {
        kvxtest::servePass<1 + kvx::kKissServerMaxClients>(*server);
        owned->upkeep();
        server->pump();
    }
    // Steps until `done`, reading every client given.
    bool until(const std::function<bool()>& done, std::initializer_list<Client*> clients = {}, int ms = 2000) {
        return kvxtest::stepUntil(done, [&] { step(); }, clients, ms);
    }
    // Data frames a stand-in TNC has been sent.
    static size_t dataCount(kvxtest::FakeKissServer& tnc) { return tnc.dataFrames().size(); }
    kvx::Station& core() { return station->station(); }
    // Simulated time, in steps of 10 ms.
    void advanceMs(uint64_t ms) {
        for (uint64_t t = 0; t < ms; t += 10) {
            monotonic.advance(10);
            step();
        }
    }

    molt::MemoryClock ticks;
    molt::MemoryMonotonicClock monotonic;
    kvxtest::FakeKissServer tnc1, tnc2;
    std::unique_ptr<kvx::HostPorts> owned;
    kvx::StationSwitch* station = nullptr;
    std::unique_ptr<kvx::KissServer> server;
    bool opened = false;
};

}  // namespace kisstest
