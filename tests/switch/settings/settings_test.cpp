// The settings file: defaults, where it is found, and errors that name the
// file and the line.
#include "switch/settings/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "switch/radios/sim/sim_settings.h"
#include "switch/factory/switch_factory.h"
#include "common/platform/memory_clock.h"
#include "common/platform/memory_monotonic_clock.h"

namespace kvx {
namespace {

std::string callText(const Callsign& c) {
    char t[kCallsignTextSize];
    c.format(t);
    return t;
}

// A scratch folder of its own, made the current directory, with
// $KVX_SWITCH_CONFIG unset; both are put back afterwards.
class SettingsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        folder_ = std::filesystem::temp_directory_path() /
                  ("kvx-settings-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        std::filesystem::current_path(folder_);
        if (const char* v = std::getenv(kSettingsEnvironment)) savedEnv_ = v, hadEnv_ = true;
        ::unsetenv(kSettingsEnvironment);
    }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(folder_);
        if (hadEnv_) ::setenv(kSettingsEnvironment, savedEnv_.c_str(), 1);
        else ::unsetenv(kSettingsEnvironment);
    }
    void write(const std::string& name, const std::string& text) { std::ofstream(folder_ / name) << text; }

    std::filesystem::path folder_, previous_;
    std::string savedEnv_;
    bool hadEnv_ = false;
};

TEST_F(SettingsFiles, WithoutAFileTheSimulatorRunsWithItsDefaults) {
    EXPECT_EQ(findSettingsFile(), "");
    SwitchSettings s;
    EXPECT_EQ(s.interrupt, 0x7F);
    EXPECT_EQ(s.backend, "sim");
    EXPECT_EQ(callText(s.callsign), "N0CALL");

    molt::MemoryClock clock;
    molt::MemoryMonotonicClock monotonic;
    std::string error;
    auto sw = loadSwitch({clock, monotonic}, error);
    ASSERT_NE(sw, nullptr) << error;
    uint8_t sig[5] = {};
    EXPECT_TRUE(sw->readSignature(0x7F, sig));
    EXPECT_EQ(std::string(sig, sig + 5), "ZELKA");
}

TEST_F(SettingsFiles, TheEnvironmentNamesTheFileBeforeTheCurrentDirectory) {
    write("kvxswitch.toml", "interrupt = 0x60\n");
    EXPECT_EQ(findSettingsFile(), "kvxswitch.toml");
    write("other.toml", "interrupt = 0x61\ncallsign = \"k1abc-7\"\n");
    ::setenv(kSettingsEnvironment, (folder_ / "other.toml").c_str(), 1);
    ASSERT_EQ(findSettingsFile(), (folder_ / "other.toml").string());

    SwitchSettings s;
    std::string error;
    ASSERT_TRUE(readSettingsFile(findSettingsFile(), s, error)) << error;
    EXPECT_EQ(s.interrupt, 0x61);
    EXPECT_EQ(callText(s.callsign), "K1ABC-7");

    molt::MemoryClock clock;
    molt::MemoryMonotonicClock monotonic;
    auto sw = loadSwitch({clock, monotonic}, error);
    ASSERT_NE(sw, nullptr) << error;
    uint8_t sig[5] = {};
    EXPECT_TRUE(sw->readSignature(0x61, sig));
    EXPECT_FALSE(sw->readSignature(0x7F, sig));
}

TEST_F(SettingsFiles, AMissingNamedFileIsAnError) {
    ::setenv(kSettingsEnvironment, "nowhere.toml", 1);
    molt::MemoryClock clock;
    molt::MemoryMonotonicClock monotonic;
    std::string error;
    EXPECT_EQ(loadSwitch({clock, monotonic}, error), nullptr);
    EXPECT_EQ(error, "nowhere.toml: cannot be read (No such file or directory): check the file, or name another in $KVX_SWITCH_CONFIG");
}

TEST_F(SettingsFiles, AReplayCaptureIsFoundBesideTheSettingsFile) {
    std::filesystem::create_directories(folder_ / "conf");
    write("conf/kvxswitch.toml", "[sim]\nreplay = \"missing.kiss\"\n");
    molt::MemoryClock clock;
    molt::MemoryMonotonicClock monotonic;
    std::string error;
    EXPECT_EQ(loadSwitchFrom((folder_ / "conf/kvxswitch.toml").string(), {clock, monotonic}, error), nullptr);
    EXPECT_EQ(error, (folder_ / "conf/missing.kiss").string() +
                         ": the replay capture cannot be read (No such file or directory): check replay in the [sim] table");
}

TEST(Settings, ReadsEveryKey) {
    SwitchSettings s;
    std::string error;
    ASSERT_TRUE(parseSettings("interrupt = 96\nbackend = \"sim\"\ncallsign = \"W2XYZ-15\"\n"
                              "[sim]\nseed = 7\nreply_delay_ms = 500\nreply_jitter_ms = 0\nmonitor_rate = 3\n"
                              "board = \"K1BBS\"\necho = \"K1ECHO-2\"\nreplay_interval_ms = 250\n",
                              "k.toml", s, error))
        << error;
    EXPECT_EQ(s.interrupt, 96);
    EXPECT_EQ(callText(s.callsign), "W2XYZ-15");
    SimSettings sim;
    ASSERT_TRUE(readSimSettings(s, sim, error)) << error;
    EXPECT_EQ(sim.seed, 7u);
    EXPECT_EQ(sim.replyDelayMs, 500u);
    EXPECT_EQ(sim.replyJitterMs, 0u);
    EXPECT_DOUBLE_EQ(sim.monitorRate, 3.0);
    EXPECT_EQ(callText(sim.board), "K1BBS");
    EXPECT_EQ(callText(sim.echo), "K1ECHO-2");
    EXPECT_EQ(sim.replayIntervalMs, 250u);
}

// [terminal] monitor_own_link: shown unless the file says false.
TEST(Settings, TheTerminalTableSaysWhetherTheOwnLinkIsMonitored) {
    struct Case {
        const char* text;
        bool shown;
    };
    const Case cases[] = {
        {"", true},
        {"[terminal]\n", true},
        {"[terminal]\nmonitor_own_link = false\n", false},
        {"[terminal]\nmonitor_own_link = true\n", true},
        {"backend = \"sim\"\n[terminal]\nmonitor_own_link = false\n[sim]\nseed = 2\n", false},
    };
    for (const Case& c : cases) {
        SwitchSettings s;
        std::string error;
        ASSERT_TRUE(parseSettings(c.text, "k.toml", s, error)) << c.text << ": " << error;
        EXPECT_EQ(s.monitorOwnLink, c.shown) << c.text;
    }
}

TEST(Settings, ErrorsNameTheFileAndTheLine) {
    struct Case {
        const char* name;
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"bad syntax", "interrupt = 1\ncallsign = \n", "k.toml:2: "},
        {"unknown key", "interrupt = 1\n\ncolour = \"red\"\n", "k.toml:3: unknown key \"colour\""},
        {"wrong type", "interrupt = \"7F\"\n", "k.toml:1: \"interrupt\" must be an integer"},
        {"out of range", "\ninterrupt = 256\n", "k.toml:2: \"interrupt\" must be from 0 to 255"},
        {"unknown backend", "backend = \"tnc\"\n", "k.toml:1: unknown backend \"tnc\" (sim, agw, kiss or resident)"},
        {"bad callsign", "callsign = \"TOOLONG1\"\n",
         "k.toml:1: \"callsign\" must be a callsign such as W1ABC or W1ABC-7, not \"TOOLONG1\""},
        {"backend table not a table", "sim = 3\n", "k.toml:1: \"sim\" must be a table"},
        {"unknown sim key", "[sim]\nseed = 1\nspeed = 2\n", "k.toml:3: unknown key \"speed\""},
        {"sim value of the wrong type", "[sim]\nmonitor_rate = \"fast\"\n", "k.toml:2: \"monitor_rate\" must be a number"},
        {"sim value out of range", "[sim]\n\nreply_delay_ms = -1\n", "k.toml:3: \"reply_delay_ms\" must be from 0 to 60000"},
        {"board and echo the same", "[sim]\nboard = \"W1X\"\necho = \"w1x\"\n",
         "k.toml:3: \"echo\" must differ from the board's callsign"},
        {"terminal not a table", "terminal = true\n", "k.toml:1: \"terminal\" must be a table"},
        {"unknown terminal key", "[terminal]\nmonitor_own_link = true\nbeep = 1\n", "k.toml:3: unknown key \"beep\""},
        {"terminal value of the wrong type", "[terminal]\nmonitor_own_link = 0\n",
         "k.toml:2: \"monitor_own_link\" must be true or false"},
    };
    for (const Case& c : cases) {
        SwitchSettings s;
        SimSettings sim;
        std::string error;
        if (parseSettings(c.text, "k.toml", s, error)) readSimSettings(s, sim, error);
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.name << ": " << error;
    }
}

TEST(Settings, AStringNotClosedIsNamedAtItsLine) {
    const std::string notClosed =
        "string not closed: a value in quotes needs its closing quote on the same line (\"\"\" or \'\'\' for one "
        "over several lines)";
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"at the end of the file", "callsign = \"N0CALL", "k.toml:1: " + notClosed},
        {"before the next line", "interrupt = 1\n\ncallsign = \"N0CALL\nbackend = \"sim\"\n", "k.toml:3: " + notClosed},
        {"with a CR LF line end", "callsign = \"N0CALL\r\n", "k.toml:1: " + notClosed},
        {"a literal string", "[sim]\nboard = 'W1BBS\n", "k.toml:2: " + notClosed},
        {"after a letter beyond ASCII", "callsign = \"N\xC3\xA9\n", "k.toml:1: " + notClosed},
        {"a multi-line string", "callsign = \"\"\"N0CALL\n", "k.toml:1: " + notClosed},
        {"a control byte inside a closed string", "callsign = \"N0\x01" "CALL\"\n",
         "k.toml:1: Error while parsing string: unescaped control characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwitchSettings s;
        std::string error;
        EXPECT_FALSE(parseSettings(c.text, "k.toml", s, error));
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
    }
}

TEST(Settings, LongValuesAreCutInMessages) {
    // A file may hold a value of a megabyte; the operator's terminal gets
    // its first 100 bytes and how long it was.
    const std::string big(900000, 'A');
    const std::string shown = std::string(100, 'A') + "...\" (900000 bytes)";
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // whole
    };
    const Case cases[] = {
        {"a callsign", "callsign = \"" + big + "\"\n",
         "k.toml:1: \"callsign\" must be a callsign such as W1ABC or W1ABC-7, not \"" + shown},
        {"a key", "\"" + big + "\" = 1\n", "k.toml:1: unknown key \"" + shown},
        {"a backend", "backend = \"" + big + "\"\n", "k.toml:1: unknown backend \"" + shown + " (sim, agw, kiss or resident)"},
        {"100 bytes are shown whole", "backend = \"" + std::string(100, 'B') + "\"\n",
         "k.toml:1: unknown backend \"" + std::string(100, 'B') + "\" (sim, agw, kiss or resident)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwitchSettings s;
        std::string error;
        EXPECT_FALSE(parseSettings(c.text, "k.toml", s, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(Settings, AMessageIsBoundedWhateverItsQuotes) {
    const std::string many(100000, '"');
    const std::string shown = printableMessage("k.toml:1: " + many + "\x1b[2J" + std::string(50000, 'x'));
    EXPECT_LE(shown.size(), kLongestMessage + 40);
    EXPECT_EQ(shown.find('\x1b'), std::string::npos);
    EXPECT_EQ(printableMessage("a \"short\" one\x07"), "a \"short\" one\\x07");
    EXPECT_EQ(printableMessage("open \"" + std::string(150, 'q')), "open \"" + std::string(100, 'q') + "... (150 bytes)");
}

TEST(Settings, AnUnknownBackendIsRefusedAtItsLine) {
    SwitchSettings s;
    std::string error;
    EXPECT_FALSE(parseSettings("callsign = \"N0CALL\"\nbackend = \"ax25udp\"\n", "k.toml", s, error));
    EXPECT_EQ(error.rfind("k.toml:2: unknown backend \"ax25udp\"", 0), 0u) << error;
}

}  // namespace
}  // namespace kvx
