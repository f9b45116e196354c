// The real kvxswitch with its AGW server on loopback: with the kiss backend
// on a stand-in TNC, an AGW client's frame goes on the air and into a
// terminal's monitor on a host port, the terminal's own goes into the AGW
// client's monitor; on the simulator an AGW client holds a QSO with the
// board; and the start is refused where the server cannot run.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/switch/fronts/agw_server/agw_server_rig.h"
#include "switch/fronts/resident/resident_client.h"
#include "common/platform/linux_monotonic_clock.h"
#include "tests/support/loopback_tcp.h"
#include "tests/switch/fronts/resident/switch_process.h"

namespace {

using agwtest::Client;
using agwtest::bytesOf;

class AgwDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sw.prepare("/tmp/kvx-agwserver-XXXXXX", 0x7F)) << sw.binary << " is not built";
        dir = sw.dir;
        binary = sw.binary;
        agwPort = kvxtest::unusedLoopbackPort();
    }
    void write(const std::string& backendAndTables) {
        sw.settings("interrupt = 0x7F\ncallsign = \"W1AAA\"\n" + backendAndTables);
    }
    std::string kissSettings(const std::string& host = "127.0.0.1") const {
        return "backend = \"kiss\"\n[kiss]\n[[kiss.port]]\ntcp = \"127.0.0.1:" + std::to_string(tnc.port()) +
               "\"\n[agw_server]\nlisten = \"" + host + ":" + std::to_string(agwPort) + "\"\n";
    }
    void launch() { ASSERT_TRUE(sw.launch(dir + "/sock")); }
    int exitStatus(int ms) { return sw.exitStatus(ms); }
    // The switch's AGW server, once it listens; -1 if it never does.
    int connectAgw() const {
        int fd = -1;
        for (int i = 0; i < 300 && fd < 0; ++i) {
            fd = kvxtest::connectLoopback(agwPort);
            if (fd < 0) ::usleep(10000);
        }
        return fd;
    }
    std::string log() const { return sw.log(); }

    kvx::testkit::SwitchProcess sw;
    std::string dir, binary;
    uint16_t agwPort = 0;
    kvxtest::FakeKissServer tnc;
};

TEST_F(AgwDaemon, AgwClientsAndTerminalsShareTheRadioAndTheMonitor) {
    write(kissSettings());
    launch();
    const int fd = connectAgw();
    ASSERT_GE(fd, 0) << log();
    Client agw(fd);
    molt::LinuxMonotonicClock clock;
    kvx::ResidentSettings resident;
    resident.socket = dir + "/sock";
    auto terminal = std::make_unique<kvx::ResidentClient>(resident, clock);
    terminal->claimHostPort(1);
    uint8_t signature[5];
    ASSERT_TRUE(terminal->readSignature(0x7F, signature)) << log();
    terminal->setPortFlags(1, 2, 0x80);

    agw.send('m');
    agw.send('X', 0, "W1AGW");  // a client sends only from a callsign it registered
    agw.send('M', 0, "W1AGW", "CQ", bytesOf("from AGW"), 0xF0);
    // The terminal's node sends a UI frame of its own.
    const std::string line = "U from the terminal\r";
    terminal->sessionRequest(1, 1);
    terminal->sendData(1, reinterpret_cast<const uint8_t*>(line.data()), static_cast<uint16_t>(line.size()));

    bool terminalSawAgw = false, agwSawTerminal = false;
    for (int i = 0; i < 300 && !(terminalSawAgw && agwSawTerminal); ++i) {
        uint8_t record[molt::kMonitorFetchSize];
        uint8_t text[molt::kSwitchBufferSize];
        while (terminal->receiveData(1, text, sizeof text) != 0) {
        }
        while (terminal->fetchMonitorFrame(1, record) != 0) {
            const std::string frame(reinterpret_cast<char*>(record + molt::record::kFrame), 300);
            terminalSawAgw = terminalSawAgw || frame.find("from AGW") != std::string::npos;
        }
        agw.read();
        for (const agwtest::Frame& f : agw.frames)
            agwSawTerminal = agwSawTerminal || (f.kind == 'T' && f.text().find("from the terminal") != std::string::npos);
        ::usleep(10000);
    }
    EXPECT_TRUE(terminalSawAgw) << "the AGW client's frame in the terminal's monitor\n" << log();
    EXPECT_TRUE(agwSawTerminal) << "the terminal's frame in the AGW client's monitor\n" << log();
    // The monitor shows a frame as it is handed to the TNC, which may take
    // it a moment later.
    bool onAir = false;
    for (int i = 0; i < 300 && !onAir; ++i) {
        for (const auto& f : tnc.dataFrames())
            onAir = onAir || std::string(f.begin(), f.end()).find("from AGW") != std::string::npos;
        if (!onAir) ::usleep(10000);
    }
    EXPECT_TRUE(onAir) << log();

    // --status counts the AGW clients.
    const pid_t status = ::fork();
    ASSERT_GE(status, 0);
    const std::string out = dir + "/status.txt";
    if (status == 0) {
        const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, 1);
        ::execl(binary.c_str(), "kvxswitch", "--socket", (dir + "/sock").c_str(), "--status", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::waitpid(status, nullptr, 0);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("AGW server on TCP port " + std::to_string(agwPort) + ": 1 client(s)"), std::string::npos)
        << text.str();

    // A status query that got its answer is no program that went away.
    terminal.reset();
    sw.stop(SIGTERM);
    const std::string said = log();
    EXPECT_NE(said.find("kvxswitch: stopped"), std::string::npos) << said;
    EXPECT_EQ(said.find("--status (pid"), std::string::npos) << said;
}

TEST_F(AgwDaemon, AServerThatCannotRunRefusesTheStart) {
    struct Case {
        std::string settings;
        const char* cause;
    };
    const Case cases[] = {
        {"backend = \"agw\"\n[agw_server]\n", "station's own link layer"},
        {kissSettings("0.0.0.0"), "outside loopback"},
    };
    for (const Case& c : cases) {
        write(c.settings);
        launch();
        const int status = exitStatus(5000);
        ASSERT_NE(status, -1) << c.settings;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.settings;
        EXPECT_NE(log().find(c.cause), std::string::npos) << log();
    }
}

}  // namespace

namespace {

// What tshark makes of a capture: its summary line of each frame.
std::vector<std::string> tsharkLines(const std::string& path) {
    const std::string command = "tshark -r '" + path + "' 2>/dev/null";
    FILE* p = ::popen(command.c_str(), "r");
    std::vector<std::string> out;
    if (p == nullptr) return out;
    char line[1024];
    while (std::fgets(line, sizeof line, p) != nullptr) out.emplace_back(line);
    ::pclose(p);
    return out;
}

// Frames from `from` to `to` whose summary holds `what`.
int countFrames(const std::vector<std::string>& lines, const std::string& from, const std::string& to,
                const std::string& what) {
    int n = 0;
    for (const std::string& l : lines) {
        const size_t f = l.find(from), t = l.find(to);
        n += f != std::string::npos && t != std::string::npos && f < t && l.find(what, t) != std::string::npos;
    }
    return n;
}

// On the built-in simulator, with nothing but the switch: an AGW program
// registers a callsign, links to the board through our link layer, reads a
// message byte for byte and ends the link; the capture holds that link's
// frames as any AX.25 reader sees them.
TEST_F(AgwDaemon, OnTheSimulatorAnAgwProgramHoldsAQsoWithTheBoard) {
    write("backend = \"sim\"\ncapture = \"" + dir + "/qso.pcapng\"\n[sim]\nmonitor_rate = 0.0\nreply_delay_ms = 100\n"
          "reply_jitter_ms = 0\n[agw_server]\nlisten = \"127.0.0.1:" + std::to_string(agwPort) + "\"\n");
    launch();
    const int fd = connectAgw();
    ASSERT_GE(fd, 0) << log();
    Client agw(fd);
    // Whatever has come in data frames since the last call, waiting for
    // `until` to be in it.
    std::string received;
    const auto await = [&](char kind, const std::string& until) {
        for (int i = 0; i < 1000; ++i) {
            agw.read();
            received.clear();
            for (const agwtest::Frame& f : agw.frames)
                if (f.kind == kind) received += f.text();
            if (received.find(until) != std::string::npos) return true;
            ::usleep(10000);
        }
        return false;
    };

    agw.send('X', 0, "W1AGW");
    agw.send('C', 0, "W1AGW", "W1BBS");
    ASSERT_TRUE(await('C', "*** CONNECTED With Station W1BBS")) << log();
    ASSERT_TRUE(await('D', "W1BBS> ")) << received;
    EXPECT_NE(received.find("Welcome to the W1BBS message board, W1AGW.\r"), std::string::npos) << received;
    agw.frames.clear();
    agw.send('D', 0, "W1AGW", "W1BBS", bytesOf("R 3\r"), 0xF0);
    ASSERT_TRUE(await('D', "[End of message #3]\rW1BBS> ")) << received;
    EXPECT_EQ(received,
              "Msg #3 from N1QRP to ALL, 09-Mar\rSubject: Swap meet Saturday\r\r"
              "Tables open at 08:00 in the fire station lot.\r"
              "I have two 2 m rigs and a box of connectors for sale.\r[End of message #3]\rW1BBS> ");
    agw.send('d', 0, "W1AGW", "W1BBS");
    ASSERT_TRUE(await('d', "*** DISCONNECTED From Station W1BBS")) << log();
    sw.stop(SIGTERM);

    const std::string said = log();
    EXPECT_NE(said.find("link W1AGW to W1BBS on radio port 1 connected"), std::string::npos) << said;
    EXPECT_NE(said.find("link W1AGW to W1BBS on radio port 1 ended"), std::string::npos) << said;

    if (::system("command -v tshark >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark is not installed: the capture is not read with it";
    const std::vector<std::string> lines = tsharkLines(dir + "/qso.pcapng");
    std::string all;
    for (const std::string& l : lines) all += l;
    // Our link layer's frames, each way, from the connect to the release: a
    // v2.2 link, whose I frames tshark reads without their second control
    // byte, as it cannot know the link's modulo.
    EXPECT_EQ(countFrames(lines, "W1AGW", "W1BBS", "func=SABME"), 1) << all;
    EXPECT_GE(countFrames(lines, "W1BBS", "W1AGW", "func=UA"), 2) << all;
    EXPECT_EQ(countFrames(lines, "W1AGW", "W1BBS", "func=DISC"), 1) << all;
    // I frames with text: the line sent, the greeting and the message.
    EXPECT_GE(countFrames(lines, "W1AGW", "W1BBS", " I, N(R)"), 1) << all;
    EXPECT_GE(countFrames(lines, "W1BBS", "W1AGW", " I, N(R)"), 2) << all;
}

}  // namespace
