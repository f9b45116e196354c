// The real kvxswitch on the simulator, in a folder of its own with its socket
// there, and terminals' resident backends in this process on its host ports:
// two links at once, a claim refused, garbage dropped without harm, a link
// that outlives its terminal, a switch killed and started again, a clean stop.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "switch/fronts/resident/hello.h"
#include "switch/fronts/resident/resident_client.h"
#include "common/platform/linux_monotonic_clock.h"
#include "tests/switch/fronts/resident/resident_terminal.h"
#include "tests/switch/fronts/resident/switch_process.h"

namespace kvx {
namespace {

constexpr uint8_t kInterrupt = 0x7F;
const char* const kSettings =
    "interrupt = 0x7F\n"
    "backend = \"resident\"\n"
    "callsign = \"N0CALL\"\n"
    "[resident]\n"
    "backend = \"sim\"\n"
    "[sim]\n"
    "seed = 1\n"
    "reply_delay_ms = 300\n"
    "reply_jitter_ms = 0\n"
    "monitor_rate = 0\n";

// One terminal's view of its host port, as the terminal's loop takes it,
// keeping every monitor record as it came.
struct Terminal : testkit::ResidentTerminal {
    using ResidentTerminal::ResidentTerminal;
    // A monitor record whose destination or source is `call`, as AX.25 shifts it.
    bool heard(const std::string& call) const {
        for (const auto& r : records)
            for (const int at : {5, 12}) {
                bool same = true;
                for (size_t i = 0; i < 6; ++i) {
                    const char c = i < call.size() ? call[i] : ' ';
                    same = same && r[static_cast<size_t>(at) + i] == static_cast<uint8_t>(c << 1);
                }
                if (same) return true;
            }
        return false;
    }

    std::vector<std::vector<uint8_t>> records;

protected:
    void record(const uint8_t* bytes) override { records.emplace_back(bytes, bytes + molt::kMonitorFetchSize); }
};

class ResidentRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sw.prepare("/tmp/kvx-resident-XXXXXX", kInterrupt)) << sw.binary << " is not built";
        dir = sw.dir;
        binary = sw.binary;
        socket = dir + "/run/7F";
        sw.settings(kSettings);
    }

    void startSwitch() {
        ASSERT_TRUE(sw.launch(socket));
        for (int i = 0; i < 500; ++i) {
            const int fd = connectTo(socket);
            if (fd >= 0) {
                ::close(fd);
                return;
            }
            ::usleep(10000);
        }
        FAIL() << "the switch did not start:\n" << switchLog();
    }
    // The exit status, or -1 when it did not end within `seconds`.
    int waitSwitch(double seconds) { return sw.exitStatus(static_cast<int>(seconds * 1000)); }
    std::string switchLog() const { return sw.log(); }

    // What `kvxswitch --status` would print, asked over the socket.
    std::string status() {
        std::string lines;
        const char* why = "";
        wire::WireStream stream;
        const int fd = connectTo(socket);
        if (fd < 0) return std::string("no switch: ") + std::strerror(errno);
        stream.open(fd);
        auto m = std::make_unique<wire::Message>();
        if (sayHello(stream, 0, "test", clock, 2000, *m, why) != HelloResult::Welcome) return std::string("no welcome: ") + why;
        wire::Message ask;
        ask.kind = wire::Kind::StatusRequest;
        stream.send(ask);
        while (awaitMessage(stream, clock, 2000, *m, why) && m->kind == wire::Kind::StatusLine)
            lines.append(reinterpret_cast<const char*>(m->bytes), m->length).append("\n");
        return lines;
    }

    // Runs the terminals' loops until `done`, sleeping on their sockets.
    template <typename Done>
    bool runUntil(std::vector<Terminal*> terminals, Done done, double seconds = 10) {
        const uint64_t deadline = clock.milliseconds() + static_cast<uint64_t>(seconds * 1000);
        while (clock.milliseconds() < deadline) {
            for (Terminal* t : terminals) t->step();
            if (done()) return true;
            pollfd fds[8];
            int n = 0, timeout = 50;
            for (Terminal* t : terminals) {
                int fd = -1;
                if (t->client->descriptors(&fd, 1) == 1) fds[n++] = {fd, POLLIN, 0};
                const int next = t->client->millisecondsToNextEvent();
                if (next >= 0 && next < timeout) timeout = next;
            }
            ::poll(fds, static_cast<nfds_t>(n), timeout);
        }
        return false;
    }

    molt::LinuxMonotonicClock clock;
    testkit::SwitchProcess sw;
    std::string dir, socket, binary;
};

TEST_F(ResidentRun, TwoTerminalsShareOneStation) {
    startSwitch();
    Terminal one(socket, 1, clock), two(socket, 2, clock);
    ASSERT_TRUE(one.start());
    ASSERT_TRUE(two.start());

    // Both links at once, each monitor showing the other's frames too.
    one.send("C W1BBS");
    two.send("C W1ECHO");
    ASSERT_TRUE(runUntil({&one, &two}, [&] {
        return one.has("*** CONNECTED to W1BBS") && two.has("*** CONNECTED to W1ECHO") && one.linked && two.linked;
    })) << one.text << "\n---\n" << two.text;
    EXPECT_EQ(one.farCall, "W1BBS     ");
    EXPECT_EQ(two.farCall, "W1ECHO    ");
    EXPECT_FALSE(one.has("W1ECHO echo station"));
    EXPECT_FALSE(two.has("Welcome to the W1BBS"));
    EXPECT_TRUE(runUntil({&one, &two}, [&] { return one.heard("W1ECHO") && two.heard("W1BBS"); }))
        << "the monitors do not show both links";

    // A second claim of port 1 is refused with the holder named.
    {
        const char* why = "";
        wire::WireStream stream;
        const int fd = connectTo(socket);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        stream.open(fd);
        auto reply = std::make_unique<wire::Message>();
        ASSERT_EQ(sayHello(stream, 1, "intruder", clock, 2000, *reply, why), HelloResult::Refused) << why;
        const std::string refusal(reinterpret_cast<const char*>(reply->bytes), reply->length);
        EXPECT_NE(refusal.find("host port 1 is in use by moltterm"), std::string::npos) << refusal;
        Terminal again(socket, 1, clock);
        EXPECT_FALSE(again.start());
    }

    // Garbage ends its own connection only.
    {
        const int fd = connectTo(socket);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const char garbage[] = "\xff\xff this is not a hello at all";
        ASSERT_GT(::write(fd, garbage, sizeof garbage), 0);
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        char buffer[64];
        EXPECT_EQ(::read(fd, buffer, sizeof buffer), 0) << "the switch kept a peer that sent garbage";
        ::close(fd);
        EXPECT_NE(switchLog().find("malformed message"), std::string::npos);
        two.send("still here");
        EXPECT_TRUE(runUntil({&two}, [&] { return two.has("still here\r"); })) << two.text;
    }

    // Terminal one ends (Ctrl-Y's request) while the board is still answering.
    one.send("L");
    EXPECT_EQ(one.client->setPortFlags(1, 0, 0), 0);
    ASSERT_TRUE(one.has("*** CONNECTED to W1BBS"));
    Terminal back(socket, 1, clock);
    // The board's reply arrives with nobody on the port, and is kept.
    const uint64_t deadline = clock.milliseconds() + 5000;
    std::string shown, line;
    const auto portOne = [&] {
        shown = status();
        const size_t at = shown.find("port  1 ");
        line = at == std::string::npos ? "" : shown.substr(at, shown.find('\n', at) - at);
        return line.find("no program") != std::string::npos && line.find("link W1BBS") != std::string::npos &&
               line.find("kept 0 bytes") == std::string::npos;
    };
    while (!portOne()) {
        ASSERT_LT(clock.milliseconds(), deadline) << "no text kept for the detached port:\n" << shown;
        ::usleep(50 * 1000);
    }
    EXPECT_NE(shown.find("moltterm (pid "), std::string::npos) << "port 2's program not listed:\n" << shown;
    // Terminal two's link, named by the host port that holds it.
    EXPECT_NE(shown.find(">W1ECHO port 1  host port 2  v2.2 connected  k "), std::string::npos) << shown;
    // Both links ran on radio port 1 of the channel: it heard and sent frames.
    for (unsigned radio = 1; radio <= 3; ++radio) {
        const std::string head = "radio port " + std::to_string(radio) + "  heard ";
        const size_t at = shown.find(head);
        ASSERT_NE(at, std::string::npos) << shown;
        unsigned long long heard = 0, sent = 0;
        ASSERT_EQ(std::sscanf(shown.c_str() + at + head.size(), "%llu frames  sent %llu frames", &heard, &sent), 2)
            << shown;
        if (radio == 1) {
            EXPECT_GT(heard, 0u) << shown;
            EXPECT_GT(sent, 0u) << shown;
        }
    }
    ASSERT_TRUE(back.start());
    EXPECT_TRUE(runUntil({&back}, [&] { return back.linked && back.has("Msg# Size To"); }))
        << "after reattaching: linked " << back.linked << ", text:\n" << back.text;
    EXPECT_EQ(back.farCall, "W1BBS     ");
}

TEST_F(ResidentRun, ATerminalOutlivesItsSwitchAndFindsItAgain) {
    startSwitch();
    Terminal one(socket, 1, clock), two(socket, 2, clock);
    ASSERT_TRUE(one.start());
    ASSERT_TRUE(two.start());
    two.send("C W1ECHO");
    ASSERT_TRUE(runUntil({&one, &two}, [&] { return two.linked; })) << two.text;

    sw.signal(SIGKILL);
    ASSERT_NE(waitSwitch(5), -1);
    ASSERT_TRUE(runUntil({&one, &two}, [&] { return one.has("*** Switch lost") && two.has("*** Switch lost"); }))
        << one.text;
    EXPECT_FALSE(two.linked) << "the open link was not reported ended";
    const int changes = two.changes;

    startSwitch();
    ASSERT_TRUE(runUntil({&one, &two}, [&] {
        return one.has("*** Switch found again") && two.has("*** Switch found again");
    })) << one.text;
    // Said once each, however many times it was tried.
    EXPECT_EQ(one.text.find("*** Switch lost"), one.text.rfind("*** Switch lost"));
    EXPECT_EQ(two.changes, changes);
    one.send("C W1BBS");
    EXPECT_TRUE(runUntil({&one}, [&] { return one.linked && one.has("*** CONNECTED to W1BBS"); })) << one.text;

    // A clean stop: the link is ended, the socket removed, exit 0.
    sw.signal(SIGTERM);
    const int status = waitSwitch(10);
    ASSERT_NE(status, -1) << "no stop within 10 s";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    struct stat info {};
    EXPECT_NE(::lstat(socket.c_str(), &info), 0) << "the socket was left behind";
    EXPECT_TRUE(runUntil({&one}, [&] { return !one.linked; })) << one.text;
    EXPECT_NE(switchLog().find("stopping: ending every link"), std::string::npos) << switchLog();
}

TEST_F(ResidentRun, TextAKilledTerminalTookWithoutSayingSoGoesToTheNextOnce) {
    startSwitch();
    auto one = std::make_unique<Terminal>(socket, 1, clock);
    ASSERT_TRUE(one->start());
    one->send("C W1BBS");
    ASSERT_TRUE(runUntil({one.get()}, [&] { return one->has("5 messages."); })) << one->text;
    // From here it draws what it takes and never says so; then it dies.
    const size_t said = one->text.size();
    one->acknowledging = false;
    one->send("L");
    ASSERT_TRUE(runUntil({one.get()}, [&] { return one->has("Club meeting Thursday"); })) << one->text;
    const std::string unsaid = one->text.substr(said);
    one.reset();

    Terminal back(socket, 1, clock);
    ASSERT_TRUE(back.start());
    ASSERT_TRUE(runUntil({&back}, [&] { return back.text.size() >= unsaid.size(); })) << back.text;
    EXPECT_EQ(back.text.substr(0, unsaid.size()), unsaid) << "not the text taken and unsaid, in order";
    EXPECT_EQ(back.text.find("Msg# Size To"), back.text.rfind("Msg# Size To")) << "sent twice:\n" << back.text;
    EXPECT_EQ(back.text.find("5 messages."), std::string::npos) << "text that was said taken came again";
}

TEST_F(ResidentRun, ASecondSwitchRefusesToStartBesideALiveOne) {
    startSwitch();
    const std::string command = "cd '" + dir + "' && '" + binary + "' --socket '" + socket + "' 2>&1";
    FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char text[512] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, out);
    const int status = ::pclose(out);
    EXPECT_NE(status, 0);
    EXPECT_NE(std::string(text, n).find("a switch is already running at"), std::string::npos) << text;
}

TEST_F(ResidentRun, APeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "setpriv is not installed";
    startSwitch();
    // Let the other user reach the socket, so that only the switch's own
    // check stands in its way.
    ASSERT_EQ(::chmod(dir.c_str(), 0711), 0);
    ASSERT_EQ(::chmod((dir + "/run").c_str(), 0711), 0);
    ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
    // The peer trusts the switch's user in its turn, as a terminal of a
    // system service would, so that the refusal is the switch's.
    const std::string settings = dir + "/status.toml";
    std::FILE* file = std::fopen(settings.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("[resident]\nswitch_user = 0\n", file);
    std::fclose(file);
    ASSERT_EQ(::chmod(settings.c_str(), 0644), 0);
    const std::string command = "cd / && KVX_SWITCH_CONFIG='" + settings +
                                "' setpriv --reuid=65534 --regid=65534 --clear-groups '" + binary +
                                "' --status --socket '" + socket + "' 2>&1";
    FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char text[512] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, out);
    const int status = ::pclose(out);
    EXPECT_NE(status, 0);
    EXPECT_NE(std::string(text, n).find("user 65534 may not use this switch"), std::string::npos) << text;
    EXPECT_NE(switchLog().find("of user 65534: not allowed"), std::string::npos) << switchLog();
}

}  // namespace
}  // namespace kvx
