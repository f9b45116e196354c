// The real kvxswitch with the kiss backend on a stand-in TNC and its AGW
// server on loopback: an AGW client's frame goes on the air and into a
// terminal's monitor on a host port, the terminal's own goes into the AGW
// client's monitor; and the start is refused where the server cannot run.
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

#include "kvxswitch/agwserver/agw_server_rig.h"
#include "kvxswitch/resident/resident_client.h"
#include "pc/linux_monotonic_clock.h"
#include "tests/kvxswitch/loopback_tcp.h"
#include "tests/kvxswitch/resident/switch_process.h"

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
    std::string log() const { return sw.log(); }

    kvx::testkit::SwitchProcess sw;
    std::string dir, binary;
    uint16_t agwPort = 0;
    kvxtest::FakeKissServer tnc;
};

TEST_F(AgwDaemon, AgwClientsAndTerminalsShareTheRadioAndTheMonitor) {
    write(kissSettings());
    launch();
    int fd = -1;
    for (int i = 0; i < 300 && fd < 0; ++i) {
        fd = kvxtest::connectLoopback(agwPort);
        if (fd < 0) ::usleep(10000);
    }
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
