// The station page's server over the simulator, its made-up traffic off,
// with browsers on socketpairs handed to the server, and a holder of links
// of its own to make known traffic. The links' timers and the air run on a
// hand-moved clock; only the socket traffic is waited for. What a client is
// sent is taken apart here with a few lines of its own.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "common/platform/memory_clock.h"
#include "common/platform/memory_monotonic_clock.h"
#include "switch/fronts/status/station_status.h"
#include "switch/fronts/web/web_server.h"
#include "switch/radios/sim/sim_factory.h"
#include "switch/station/station_switch.h"
#include "tests/switch/fronts/front_loop.h"
#include "tests/switch/agw_tnc/fake_agw_server.h"
#include "tests/switch/link/link_rig.h"

namespace webtest {

// One browser: what it sends goes straight to its socket; what it is sent
// is kept as it came.
class Browser {
public:
    explicit Browser(int fd) : fd_(fd) {}
    ~Browser() {
        if (fd_ >= 0) ::close(fd_);
    }
    void send(const std::string& text) {
        ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    }
    void get(const std::string& path, const std::string& headers = "Host: 127.0.0.1:8080\r\n") {
        send("GET " + path + " HTTP/1.1\r\n" + headers + "\r\n");
    }
    // Takes what has come; false once the server has closed.
    bool read() {
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0) closed_ = true;
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return !closed_;
    }
    bool closed() const { return closed_; }
    int status() const {
        int code = 0;
        return std::sscanf(got.c_str(), "HTTP/1.1 %d", &code) == 1 ? code : 0;
    }
    std::string body() const {
        const size_t at = got.find("\r\n\r\n");
        return at == std::string::npos ? "" : got.substr(at + 4);
    }
    bool has(const std::string& text) const { return got.find(text) != std::string::npos; }
    int fd() const { return fd_; }

    std::string got;

private:
    int fd_;
    bool closed_ = false;
};

// Holds the links the tests open, and keeps what they deliver.
class Holder : public kvx::LinkHolder {
public:
    bool acceptCall(int, uint8_t, const kvx::ax25::LinkAddress&) override { return false; }
    bool answersTo(const kvx::Callsign&) const override { return false; }
    void linkReceived(int, const uint8_t* data, size_t length) override { received.append(data, data + length); }
    size_t linkRoom(int) const override { return 1 << 16; }
    void linkEvent(int, kvx::LinkEvent) override {}
    std::string received;
};

class Rig : public kvx::status::Source {
public:
    static kvx::SimSettings quiet() {
        kvx::SimSettings s;
        s.monitorRate = 0;
        s.replyJitterMs = 0;
        s.replyDelayMs = 200;
        return s;
    }

    explicit Rig(kvx::WebSettings settings = {}, const kvx::SimSettings& sim = quiet()) {
        ticks.ticks = 1000;
        monotonic.ms = 1;
        sw = kvx::makeSimSwitch(0x7F, kvx::test::callsign("N0CALL"), sim, {ticks, monotonic, true});
        uint8_t signature[5];
        opened = sw->readSignature(0x7F, signature);
        status = std::make_unique<kvx::status::StationStatus>(core(), monotonic.milliseconds());
        settings.enabled = true;
        server = std::make_unique<kvx::WebServer>(settings, passwords, core(), *this, ticks);
        core().addHolder(holder);
    }
    ~Rig() override {
        server.reset();
        core().removeHolder(holder);
    }

    void fill(kvx::status::Snapshot& out) override {
        out.clearLists();
        status->fill(out, monotonic.milliseconds());
    }

    // `sendBuffer`: a small socket buffer on the server's side, so that a
    // browser that does not read fills the server's queue soon.
    std::unique_ptr<Browser> connect(int sendBuffer = 0) {
        const int fd = kvxtest::adoptSocketpair(*server, sendBuffer);
        return fd >= 0 ? std::make_unique<Browser>(fd) : nullptr;
    }

    // One pass of the daemon's loop, as far as the server and backend go.
    void step() {
        kvxtest::servePass<kvx::kWebMaxDescriptors>(*server);
        sw->upkeep();
        status->update(monotonic.milliseconds());
        server->pump();
    }
    // Steps until `done`, reading every browser given.
    bool until(const std::function<bool()>& done, std::initializer_list<Browser*> browsers = {}, int ms = 2000) {
        return kvxtest::stepUntil(done, [&] { step(); }, browsers, ms);
    }
    // Simulated time, in steps of 10 ms.
    void advanceMs(uint64_t ms) {
        for (uint64_t t = 0; t < ms; t += 10) {
            monotonic.advance(10);
            step();
        }
    }
    kvx::Station& core() { return sw->station(); }
    // A link from N0CALL to `far` on radio port 1, held by the rig; its slot
    // once it is up, -1 if it never came up within a minute of the air.
    int linkTo(const char* far) {
        kvx::ax25::LinkAddress address;
        address.local = kvx::test::callsign("N0CALL");
        address.remote = kvx::test::callsign(far);
        kvx::ConnectOutcome outcome;
        const int slot = core().openLink(holder, 1, address, outcome);
        for (int i = 0; i < 6000 && slot >= 0 && !core().linkView(slot).up(); ++i) advanceMs(10);
        return slot >= 0 && core().linkView(slot).up() ? slot : -1;
    }

    molt::MemoryClock ticks;
    molt::MemoryMonotonicClock monotonic;
    std::unique_ptr<kvx::StationSwitch> sw;
    std::unique_ptr<kvx::status::StationStatus> status;
    kvx::AgwPasswords passwords;
    std::unique_ptr<kvx::WebServer> server;
    Holder holder;
    bool opened = false;
};

}  // namespace webtest
