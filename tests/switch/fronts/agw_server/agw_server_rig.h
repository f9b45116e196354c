// The AGW server over a KISS backend whose one radio port is a stand-in TNC
// on loopback, and AGW clients on socketpairs handed to the server. Frames
// between the test and the server are written and read here with a few
// lines of their own, not with the switch's codec, so that a fault there
// cannot hide itself. The link's timers run on a hand-moved clock; only the
// socket traffic is waited for.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/switch/fronts/front_loop.h"
#include "tests/switch/agw_tnc/fake_agw_server.h"
#include "switch/fronts/agw_server/agw_server.h"
#include "tests/switch/link/link_rig.h"
#include "tests/switch/radios/kiss/fake_kiss_server.h"
#include "switch/radios/kiss/kiss_factory.h"
#include "switch/station/station_switch.h"
#include "common/platform/memory_clock.h"
#include "common/platform/memory_monotonic_clock.h"

namespace agwtest {

using kvx::test::Bytes;
using kvxtest::eventually;

struct Frame {
    uint8_t port = 0;
    char kind = 0;
    uint8_t pid = 0;
    std::string from, to;
    Bytes data;
    std::string text() const { return std::string(data.begin(), data.end()); }
};

inline void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

// A frame as the protocol lays it out: 36 bytes of header, then the data.
inline Bytes agwFrame(char kind, uint8_t port = 0, const std::string& from = "", const std::string& to = "",
                      const Bytes& data = {}, uint8_t pid = 0, int64_t claimedLength = -1) {
    Bytes b(36 + data.size(), 0);
    b[0] = port;
    b[4] = static_cast<uint8_t>(kind);
    b[6] = pid;
    std::memcpy(b.data() + 8, from.data(), std::min<size_t>(from.size(), 10));
    std::memcpy(b.data() + 18, to.data(), std::min<size_t>(to.size(), 10));
    put32(b, 28, claimedLength >= 0 ? static_cast<uint32_t>(claimedLength) : static_cast<uint32_t>(data.size()));
    std::copy(data.begin(), data.end(), b.begin() + 36);
    return b;
}

inline Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One AGW client: what it sends goes straight to its socket, what it is
// sent is gathered as whole frames.
class Client {
public:
    explicit Client(int fd) : fd_(fd) {}
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    void send(const Bytes& b) { ASSERT_EQ(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size())); }
    void send(char kind, uint8_t port = 0, const std::string& from = "", const std::string& to = "",
              const Bytes& data = {}, uint8_t pid = 0) {
        send(agwFrame(kind, port, from, to, data, pid));
    }
    // Takes what has come; false once the server has closed the connection.
    bool read() {
        uint8_t buffer[8192];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0) closed_ = true;
            if (n <= 0) break;
            pending_.insert(pending_.end(), buffer, buffer + n);
        }
        while (pending_.size() >= 36 && pending_.size() >= 36 + get32(pending_.data() + 28)) {
            Frame f;
            f.port = pending_[0];
            f.kind = static_cast<char>(pending_[4]);
            f.pid = pending_[6];
            f.from = std::string(reinterpret_cast<const char*>(pending_.data() + 8), strnlen(reinterpret_cast<const char*>(pending_.data() + 8), 10));
            f.to = std::string(reinterpret_cast<const char*>(pending_.data() + 18), strnlen(reinterpret_cast<const char*>(pending_.data() + 18), 10));
            const size_t length = get32(pending_.data() + 28);
            f.data.assign(pending_.begin() + 36, pending_.begin() + 36 + static_cast<long>(length));
            pending_.erase(pending_.begin(), pending_.begin() + 36 + static_cast<long>(length));
            frames.push_back(f);
        }
        return !closed_;
    }
    bool closed() const { return closed_; }
    // The first frame of the kind that has come, or null.
    const Frame* first(char kind) const {
        for (const Frame& f : frames)
            if (f.kind == kind) return &f;
        return nullptr;
    }
    int count(char kind) const {
        int n = 0;
        for (const Frame& f : frames) n += f.kind == kind;
        return n;
    }
    int fd() const { return fd_; }

    std::vector<Frame> frames;

private:
    int fd_;
    bool closed_ = false;
    Bytes pending_;
};

class Rig {
public:
    static constexpr const char* kStation = "W1AAA";

    // `bitRate`: of the TNC's air; fast enough by default that what the
    // port may hold of it never holds back a test whose clock stands still.
    explicit Rig(kvx::AgwServerSettings settings = {}, uint32_t bitRate = kvx::kMaxKissBitRate) {
        ticks.ticks = 1000;
        kvx::KissSettings s;
        s.callsign = kvx::test::callsign(kStation);
        s.link.version22 = false;  // the scripted far station speaks v2.0
        kvx::KissPortSettings p;
        p.host = "127.0.0.1";
        p.tcpPort = tnc.port();
        p.txDelay = 25;
        p.persist = 200;
        p.slotTime = 5;
        p.bitRate = bitRate;
        s.ports.push_back(p);
        s.openTimeoutMs = 500;
        kiss = kvx::makeKissSwitch(s, kvx::SwitchEnvironment{ticks, monotonic, true});
        uint8_t signature[5];
        opened = kiss->readSignature(0x7F, signature) && eventually([&] { return tnc.connections() == 1; });
        settings.enabled = true;
        server = std::make_unique<kvx::AgwServer>(settings, passwords, kiss->station());
    }

    // `sendBuffer`: a small socket buffer on the server's side, so that a
    // client that does not read fills the server's queue soon.
    std::unique_ptr<Client> connect(int sendBuffer = 0) {
        const int fd = kvxtest::adoptSocketpair(*server, sendBuffer);
        return fd >= 0 ? std::make_unique<Client>(fd) : nullptr;
    }

    // One pass of the daemon's loop, as far as the server and backend go.
    void step() {
        kvxtest::servePass<kvx::kAgwServerMaxDescriptors>(*server);
        kiss->upkeep();
        server->pump();
    }
    // Steps until `done`, reading every client given.
    bool until(const std::function<bool()>& done, std::initializer_list<Client*> clients = {}, int ms = 2000) {
        return kvxtest::stepUntil(done, [&] { step(); }, clients, ms);
    }
    // Waits for the TNC to have been sent `count` data frames.
    bool tncGot(size_t count) {
        return until([&] { return tnc.dataFrames().size() >= count; });
    }
    std::string lastSent() {
        const auto f = tnc.dataFrames();
        return f.empty() ? "" : kvx::test::describe(f.back().data(), f.back().size());
    }
    void hear(const Bytes& frame) {
        tnc.sendFrame(frame);
        const size_t before = heardCount();
        until([&] { return heardCount() > before; });
    }
    size_t heardCount() { return kiss->radioPortCounts(counts_, 1) == 1 ? counts_[0].heard : 0; }
    // Simulated time for the links' timers.
    void advanceMs(uint64_t ms) {
        for (uint64_t t = 0; t < ms; t += 50) {
            monotonic.advance(50);
            step();
        }
    }

    molt::MemoryClock ticks;
    molt::MemoryMonotonicClock monotonic;
    kvxtest::FakeKissServer tnc;
    std::unique_ptr<kvx::StationSwitch> kiss;
    kvx::AgwPasswords passwords;
    std::unique_ptr<kvx::AgwServer> server;
    bool opened = false;

private:
    molt::RadioPortCount counts_[1];
};

}  // namespace agwtest
