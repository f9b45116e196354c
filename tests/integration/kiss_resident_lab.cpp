// The resident-switch lab driver: the real kvxswitch runs the KISS backend
// on the near software TNC of the simulated channel, and this driver plays
// two terminals on its socket (host ports 1 and 2, the terminal's own
// resident backend) and the far stations (AGW clients of the far TNC).
//
//   kiss_resident_lab SCENARIO --socket PATH --far AGWPORT
//
// Scenarios:
//   two-links  host port 1 links with W2BBB while host port 2 links with
//              W2BBB-7, both up at once, each line echoed on its own link
//              only, and each terminal's monitor shows the other's link.
//   blocked    the terminal on host port 1 stands still (as one waiting in
//              F3 for a key, or stopped); W2BBB calls us: the UA goes out
//              at once (the far station is linked within a second, its
//              first SABM answered), and the terminal, going on, finds the
//              link up and its news, and the link carries an echo.
//   unattached W2BBB calls us while no program holds a host port: no link
//              comes up (the switch answers DM, as the script's frame
//              counts show).
// Exit code 0 when every expectation held.
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "switch/link/link.h"
#include "switch/link/link_frame.h"
#include "switch/fronts/resident/resident_client.h"
#include "tests/integration/lab_peer.h"
#include "tests/integration/lab_terminal.h"
#include "tests/switch/fronts/resident/resident_terminal.h"

namespace lab {
namespace {

constexpr uint8_t kInterrupt = 0x7F;
constexpr int kAwaitSeconds = 30;
constexpr int64_t kPromptAnswerMs = 1000;

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// One terminal on a host port of the resident switch, keeping of its
// monitor the kind, way and stations of each frame.
struct Terminal : kvx::testkit::ResidentTerminal {
    Terminal(const std::string& socket, uint8_t hostPort, molt::MonotonicClock& clock)
        : ResidentTerminal(socket, hostPort, clock, "kiss_resident_lab") {}
    // The link is up, as the session information says, not only asked for.
    bool up() const { return linked && linkState == static_cast<int>(kvx::ax25::LinkState::Connected); }
    // Frames of the monitor between two stations, either way.
    int count(kvx::ax25::FrameKind kind, bool sent, const std::string& from, const std::string& to) const {
        int n = 0;
        for (const Seen& s : frames) n += s.kind == kind && s.sent == sent && s.from == from && s.to == to;
        return n;
    }

    struct Seen {
        bool sent = false;
        kvx::ax25::FrameKind kind = kvx::ax25::FrameKind::Unknown;
        std::string from, to;
    };
    std::vector<Seen> frames;

protected:
    void record(const uint8_t* buffer) override {
        Seen seen;
        seen.sent = (buffer[2] & molt::kPortSentBit) != 0;
        const size_t length = static_cast<size_t>(buffer[3] | buffer[4] << 8);
        kvx::ax25::ParsedFrame f;
        if (length > 5 && kvx::ax25::parseFrame(buffer + 5, length - 5, f)) {
            seen.kind = f.kind;
            char call[kvx::kCallsignTextSize];
            seen.from.assign(call, static_cast<size_t>(f.source.format(call)));
            seen.to.assign(call, static_cast<size_t>(f.destination.format(call)));
            frames.push_back(seen);
        }
    }
    void changed() override { std::printf("host port %u: %s %s\n", port, linked ? "link" : "no link", far().c_str()); }
};

class Lab {
public:
    Lab(const std::string& socket, uint16_t farPort) : socket_(socket), farPort_(farPort) {}

    bool run(const std::string& scenario) {
        if (scenario == "two-links") return twoLinks();
        if (scenario == "blocked") return blocked();
        if (scenario == "unattached") return unattached();
        return fail("unknown scenario " + scenario);
    }
    void close() {
        for (auto& p : peers_) p->close();
        for (auto& t : terminals_) t->client->setPortFlags(t->port, 0, 0);
    }

private:
    Terminal& terminal(uint8_t port) {
        terminals_.push_back(std::make_unique<Terminal>(socket_, port, clock_));
        return *terminals_.back();
    }
    LabPeer* peer(const std::string& call) {
        auto p = std::make_unique<LabPeer>();
        std::string error;
        if (!p->open("127.0.0.1", farPort_, call, error)) {
            fail("far station " + call + ": " + error);
            return nullptr;
        }
        peers_.push_back(std::move(p));
        return peers_.back().get();
    }
    bool startBoth(Terminal& one, Terminal& two) {
        if (!one.start() || !two.start()) return fail("the resident switch did not welcome both host ports");
        return await("both host ports greeted",
                     [&] { return one.has("KVX switch W1AAA") && two.has("KVX switch W1AAA"); });
    }

    bool twoLinks() {
        Terminal& one = terminal(1);
        Terminal& two = terminal(2);
        LabPeer* w2 = peer("W2BBB");
        LabPeer* w7 = peer("W2BBB-7");
        if (w2 == nullptr || w7 == nullptr || !startBoth(one, two)) return false;
        one.send("C W2BBB");
        two.send("C W2BBB-7");
        if (!await("both links up at once", [&] {
                return one.up() && one.far() == "W2BBB" && two.up() && two.far() == "W2BBB-7" && w2->linkUp() &&
                       w7->linkUp();
            }))
            return false;
        one.send("from port one");
        two.send("from port two");
        if (!await("each line echoed on its own link", [&] {
                return one.has("echo: from port one\r") && two.has("echo: from port two\r");
            }))
            return false;
        if (one.has("from port two") || two.has("from port one")) return fail("a line came back on the other port");
        if (!one.up() || !two.up()) return fail("a link ended while the other ran");
        using kvx::ax25::FrameKind;
        if (!await("each monitor shows the other's link", [&] {
                return one.count(FrameKind::UA, false, "W2BBB-7", "W1AAA") > 0 &&
                       two.count(FrameKind::UA, false, "W2BBB", "W1AAA") > 0;
            }))
            return false;
        one.escape();
        two.escape();
        return await("both links ended", [&] {
            return one.has("*** DISCONNECTED from W2BBB\r") && two.has("*** DISCONNECTED from W2BBB-7\r") &&
                   !w2->linkUp() && !w7->linkUp();
        });
    }

    bool blocked() {
        Terminal& one = terminal(1);
        Terminal& two = terminal(2);
        LabPeer* w2 = peer("W2BBB");
        if (w2 == nullptr || !startBoth(one, two)) return false;
        // From here on terminal one's loop does not run at all.
        std::printf("host port 1 stands still\n");
        const Clock::time_point asked = Clock::now();
        w2->connect("W1AAA");
        if (!await("the far station linked while host port 1 stands still", [&] { return w2->linkUp(); }, {&two}))
            return false;
        const int64_t took = msSince(asked);
        std::printf("the far station was linked %lld ms after its connect request\n", static_cast<long long>(took));
        using kvx::ax25::FrameKind;
        if (!await("the SABM and our UA in host port 2's monitor", [&] {
                return two.count(FrameKind::UA, true, "W1AAA", "W2BBB") > 0;
            }, {&two}))
            return false;
        const int sabms = two.count(FrameKind::SABM, false, "W2BBB", "W1AAA");
        if (sabms != 1)
            return fail("the far station called " + std::to_string(sabms) + " times: its first SABM was not answered");
        if (took > kPromptAnswerMs)
            return fail("the UA took " + std::to_string(took) + " ms, more than " + std::to_string(kPromptAnswerMs));
        // The terminal goes on, and finds the link that came meanwhile.
        if (!await("host port 1 finds the link up", [&] {
                return one.up() && one.far() == "W2BBB" && one.has("*** CONNECTED to W2BBB\r");
            }))
            return false;
        one.send("ping");
        if (!await("the echo on the link", [&] { return one.has("echo: ping\r"); })) return false;
        w2->disconnect();
        return await("the far station ends it", [&] { return one.has("*** DISCONNECTED from W2BBB\r") && !one.up(); });
    }

    bool unattached() {
        LabPeer* w2 = peer("W2BBB");
        if (w2 == nullptr) return false;
        w2->connect("W1AAA");
        const Clock::time_point start = Clock::now();
        while (msSince(start) < 3000) {
            w2->service();
            if (w2->linkUp()) return fail("a link came up with no host port attached");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::printf("ok: no link with no host port attached\n");
        return true;
    }

    // Runs the far stations and the terminals in `moving` (all when empty)
    // until `done`.
    bool await(const std::string& what, const std::function<bool()>& done, std::vector<Terminal*> moving = {}) {
        if (moving.empty())
            for (auto& t : terminals_) moving.push_back(t.get());
        const Clock::time_point start = Clock::now();
        while (msSince(start) < kAwaitSeconds * 1000) {
            for (Terminal* t : moving) t->step();
            for (auto& p : peers_) p->service();
            if (done()) {
                std::printf("ok: %s\n", what.c_str());
                return true;
            }
            pollfd fds[8];
            nfds_t n = 0;
            for (Terminal* t : moving) {
                int fd = -1;
                if (n < 8 && t->client->descriptors(&fd, 1) == 1) fds[n++] = {fd, POLLIN, 0};
            }
            ::poll(fds, n, 5);
        }
        return fail("timed out waiting for " + what);
    }

    bool fail(const std::string& why) {
        std::printf("FAIL: %s\n", why.c_str());
        for (const auto& t : terminals_) {
            std::string shown;
            for (char c : t->text) shown += c == '\r' ? '\n' : c;
            std::printf("--- host port %u received ---\n%s\n", t->port, shown.c_str());
        }
        return false;
    }

    std::string socket_;
    uint16_t farPort_;
    LabMonotonicClock clock_;
    std::vector<std::unique_ptr<Terminal>> terminals_;
    std::vector<std::unique_ptr<LabPeer>> peers_;
};

int usage() {
    std::fprintf(stderr, "usage: kiss_resident_lab SCENARIO --socket PATH --far AGWPORT\n");
    return 2;
}

}  // namespace
}  // namespace lab

int main(int argc, char** argv) {
    if (argc < 2) return lab::usage();
    const std::string scenario = argv[1];
    std::string socket;
    uint16_t far = 0;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--socket") socket = value;
        else if (key == "--far") far = static_cast<uint16_t>(std::atoi(value.c_str()));
        else return lab::usage();
    }
    if (socket.empty() || far == 0) return lab::usage();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    auto run = std::make_unique<lab::Lab>(socket, far);
    const bool ok = run->run(scenario);
    run->close();
    std::printf("%s %s\n", ok ? "PASS" : "FAIL", scenario.c_str());
    return ok ? 0 : 1;
}
