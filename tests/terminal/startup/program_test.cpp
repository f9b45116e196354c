#include "terminal/startup/program.h"

#include <gtest/gtest.h>

#include <string>

#include "common/platform/memory_clock.h"
#include "terminal/platform/memory_dos.h"
#include "terminal/platform/memory_keyboard.h"
#include "common/platform/memory_monotonic_clock.h"
#include "terminal/platform/memory_time_slice.h"
#include "terminal/platform/memory_video.h"
#include "tests/common/host/recording_switch.h"
#include "tests/common/monitor/record_builder.h"

namespace molt {
namespace {

using test::RecordingSwitch;

struct ProgramTest : ::testing::Test {
    MemoryVideo video;
    MemoryKeyboard keyboard;
    MemoryDos dos;
    MemoryClock clock;
    MemoryMonotonicClock monotonic;
    MemoryTimeSlice timeSlice;
    RecordingSwitch resident;
    Platform platform{video, keyboard, dos, clock, monotonic, timeSlice, resident};

    void writeConfig(uint8_t interrupt, size_t size = 128) {
        std::vector<uint8_t> bytes(size, 0);
        if (size > 70) bytes[70] = interrupt;
        dos.files["KVXCFG.BIN"] = bytes;
    }
    // Runs until Ctrl-Y, at most `passes` passes.
    std::optional<int> runPasses(Program& program, int passes) {
        for (int i = 0; i < passes; ++i)
            if (auto ended = program.pass()) return ended;
        return std::nullopt;
    }
};

TEST_F(ProgramTest, RefusalsPrintTheirMessageAndTouchNothing) {
    struct Case {
        const char* name;
        const char* port;
        int configSize;  // -1: no file
        uint8_t interrupt;
        std::string message;
        int exitCode;
        std::string cause = "";  // on standard error
        bool refused = false;    // the switch answers and says no (it says why itself)
    };
    const std::string range = ": give one from 1 to 64, decimal or hexadecimal after $ (1, 12, '$1F')\n"
                              "usage: moltterm PORT [M]   (moltterm --help tells more)\n";
    const Case cases[] = {
        {"no parameter", nullptr, 128, 0x7F, "Port specified is invalid\r\n", 1, "moltterm: no host port given" + range},
        {"lone dollar", "$", 128, 0x7F, "Port specified is invalid\r\n", 1, "moltterm: \"$\" is not a host port" + range},
        {"port 0", "0", 128, 0x7F, "Port specified is invalid\r\n", 1, "moltterm: \"0\" is not a host port" + range},
        {"port 65", "65", 128, 0x7F, "Port specified is invalid\r\n", 1, "moltterm: \"65\" is not a host port" + range},
        {"port $41", "$41", 128, 0x7F, "Port specified is invalid\r\n", 1, "moltterm: \"$41\" is not a host port" + range},
        {"65536 wraps to 0", "65536", 128, 0x7F, "Port specified is invalid\r\n", 1,
         "moltterm: \"65536\" is not a host port" + range},
        {"70000 low byte 112", "70000", 128, 0x7F, "Port specified is invalid\r\n", 1,
         "moltterm: \"70000\" is not a host port" + range},
        {"an escape sequence, cut", "\x1b[2J 123456789012345678", 128, 0x7F, "Port specified is invalid\r\n", 1,
         "moltterm: \"?[2J 123456789012345...\" is not a host port" + range},
        {"no configuration", "1", -1, 0x7F, "Configuration file KVXCFG.BIN not found\r\n", 1,
         "moltterm: KVXCFG.BIN: No such file or directory: run kvxcfg in this folder to write it, or start moltterm "
         "in the folder that has it\n"},
        {"short configuration", "1", 127, 0x7F, "Configuration file read error\r\n", 1,
         "moltterm: KVXCFG.BIN: Holds 127 bytes; the first 128 are needed\n"},
        {"empty configuration", "1", 0, 0x7F, "Configuration file read error\r\n", 1,
         "moltterm: KVXCFG.BIN: Holds 0 bytes; the first 128 are needed\n"},
        {"switch elsewhere", "1", 128, 0x60, "Switch not found", 1},
        {"switch refuses", "1", 128, 0x7F, "", 1, "", true},
    };
    for (const Case& c : cases) {
        MemoryVideo v;
        MemoryDos d;
        RecordingSwitch s;
        s.refuses = c.refused;
        Platform p{v, keyboard, d, clock, monotonic, timeSlice, s};
        if (c.configSize >= 0) {
            std::vector<uint8_t> bytes(static_cast<size_t>(c.configSize), 0);
            if (c.configSize > 70) bytes[70] = c.interrupt;
            d.files["KVXCFG.BIN"] = bytes;
        }
        Program program(p);
        EXPECT_EQ(program.run(c.port, nullptr), c.exitCode) << c.name;
        EXPECT_EQ(d.printed, c.message) << c.name;
        EXPECT_EQ(d.errors, c.cause) << c.name;
        EXPECT_TRUE(s.requests.empty()) << c.name;
        EXPECT_EQ(v.cellWrites + v.cursorMoves + v.scrolls, 0) << c.name;
        EXPECT_EQ(d.files.count("MOLTLOG.1") + d.files.count("MOLTLOG.0"), 0u) << c.name;
    }
}

TEST_F(ProgramTest, ValidPortsAndTheirLowByte) {
    struct Case {
        const char* port;
        uint8_t hostPort;
        const char* logName;
    };
    const Case cases[] = {{"64", 64, "MOLTLOG.64"}, {"$40", 64, "MOLTLOG.$40"}, {"257", 1, "MOLTLOG.257"},
                          {"12345", 57, "MOLTLOG.123"}, {"5X", 50, "MOLTLOG.5X"}, {"65537", 1, "MOLTLOG.655"}};
    for (const Case& c : cases) {
        MemoryDos d;
        RecordingSwitch s;
        Platform p{video, keyboard, d, clock, monotonic, timeSlice, s};
        d.files["KVXCFG.BIN"] = std::vector<uint8_t>(1000, 0x7F);  // a longer file is accepted
        Program program(p);
        ASSERT_FALSE(program.checkStart(c.port, nullptr)) << c.port;
        program.startUp();
        EXPECT_EQ(program.host().port(), c.hostPort) << c.port;
        EXPECT_TRUE(d.files.count(c.logName)) << c.port;
        for (const auto& r : s.requests) EXPECT_EQ(r.port, c.hostPort);
    }
}

TEST_F(ProgramTest, StartUpMakesTwoPortFlagRequestsThenPasses) {
    writeConfig(0x7F);
    Program program(platform);
    ASSERT_FALSE(program.checkStart("1", nullptr));
    EXPECT_TRUE(resident.requests.empty());
    program.startUp();
    ASSERT_EQ(resident.requests.size(), 2u);
    for (const auto& r : resident.requests) {
        EXPECT_EQ(r.op, SwitchOp::SetPortFlags);
        EXPECT_EQ(r.dx, 2);
        EXPECT_EQ(r.cx, 0x0080);
    }
    EXPECT_EQ(dos.contents("MOLTLOG.1"), "09/03/24  14:05:07\r\n");
    EXPECT_EQ(video.text(0, 62, 18), "09/03/24  14:05:07");
    EXPECT_FALSE(program.flags().monoMode);

    // One pass: receive, the once-a-second work (the seconds changed from 0), one fetch, the release.
    ASSERT_FALSE(program.pass());
    EXPECT_EQ(resident.opsExcept({SwitchOp::SetPortFlags}),
              (std::vector<SwitchOp>{SwitchOp::ReceiveData, SwitchOp::GetState, SwitchOp::FetchMonitorFrame}));
    EXPECT_EQ(timeSlice.releases, 1);
    EXPECT_GE(video.presents, 1);
    ASSERT_FALSE(program.pass());
    EXPECT_EQ(resident.count(SwitchOp::GetState), 1);  // same second: no second check
    EXPECT_EQ(resident.count(SwitchOp::FetchMonitorFrame), 2);
}

TEST_F(ProgramTest, MonoOptionTakesTheFirstLetter) {
    struct Case {
        const char* option;
        bool mono;
    };
    const Case cases[] = {{nullptr, false}, {"mono", true}, {"M", true}, {"x", false}, {"color", false}};
    for (const Case& c : cases) {
        writeConfig(0x7F);
        Program program(platform);
        ASSERT_FALSE(program.checkStart("1", c.option));
        EXPECT_EQ(program.flags().monoMode, c.mono) << (c.option ? c.option : "(none)");
    }
}

TEST_F(ProgramTest, CtrlYEndsWithTheSwitchExitCodeAndKeepsTheLastLine) {
    writeConfig(0x7F);
    resident.portFlagsResult = 3;
    Program program(platform);
    ASSERT_FALSE(program.checkStart("1", nullptr));
    program.startUp();
    keyboard.type(0x0C);  // Ctrl-L: logging on
    resident.deliver("first line\rlast line");
    ASSERT_FALSE(runPasses(program, 3));
    keyboard.type(0x19);
    const auto code = runPasses(program, 1);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 3);
    const auto last = resident.requests.back();
    EXPECT_EQ(last.op, SwitchOp::SetPortFlags);
    EXPECT_EQ(last.dx, 0);
    EXPECT_EQ(last.cx, 0);
    EXPECT_EQ(resident.count(SwitchOp::SessionRequest), 0);  // the connection stays with the switch
    EXPECT_EQ(dos.contents("MOLTLOG.1"), "09/03/24  14:05:07\r\nfirst line\r\nlast line\r\n");
}

// The response timer runs on the monotonic clock: the wall clock (and the
// tick counter that follows it) stepping back while a reply is awaited, as
// at a daylight-saving change or an NTP correction, does not reach THIS.
TEST_F(ProgramTest, TheResponseTimerIgnoresStepsOfTheWallClock) {
    struct Case {
        const char* name;
        int64_t tickStep;  // the tick counter's change during the wait
    };
    const Case cases[] = {
        {"no step", 0},
        {"a step back of one tick", -1},
        {"a step back of an hour", -65536},
        {"a step forward of an hour", 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryDos d;
        RecordingSwitch s;
        MemoryClock ticks;
        MemoryMonotonicClock elapsed;
        MemoryVideo v;
        Platform p{v, keyboard, d, ticks, elapsed, timeSlice, s};
        d.files["KVXCFG.BIN"] = std::vector<uint8_t>(128, 0x7F);
        ticks.ticks = 10 * 65536 + 1000;
        elapsed.ms = 123'456;
        Program program(p);
        ASSERT_FALSE(program.checkStart("1", nullptr));
        program.startUp();
        keyboard.type(0x0D);  // an empty line is sent, and the timer started
        ASSERT_FALSE(runPasses(program, 1));

        ticks.ticks = static_cast<uint32_t>(int64_t{ticks.ticks} + c.tickStep);
        elapsed.advance(7'500);
        d.time.seconds = static_cast<uint8_t>(d.time.seconds + 1);
        ASSERT_FALSE(runPasses(program, 1));

        EXPECT_EQ(v.text(24, 74, 5), "00:07");
    }
}

TEST_F(ProgramTest, MonitorRecordsAreFetchedAndDroppedWhileTheMonitorIsOff) {
    writeConfig(0x7F);
    Program program(platform);
    ASSERT_FALSE(program.checkStart("1", nullptr));
    program.startUp();
    std::vector<uint8_t> record(350, 0);
    record[2] = 1;
    record[18] = 0x61;
    record[19] = 0x03;  // UI
    record[3] = 21;
    resident.queueMonitorFrame(record);
    ASSERT_FALSE(runPasses(program, 2));
    EXPECT_TRUE(resident.monitorFrames.empty());
    EXPECT_EQ(program.scrollback().outputColumn, 0);
}

// In a tall window the monitor's records go to the pane and the prompt they
// interrupt stays whole, on the screen and in the log; F7 pages the pane;
// shrunk, the window shows the history monitor lines share.
TEST_F(ProgramTest, ATallWindowGivesTheMonitorItsPane) {
    writeConfig(0x7F);
    video.rows = 40;
    Program program(platform);
    ASSERT_FALSE(program.checkStart("1", nullptr));
    program.startUp();
    keyboard.typeExtended(scan::F1);
    keyboard.type(0x0C);  // Ctrl-L: logging on
    ASSERT_FALSE(runPasses(program, 2));
    resident.deliver("W1BBS> ");
    ASSERT_FALSE(runPasses(program, 1));
    const test::Record heard = test::RecordBuilder().from("KB1FOX").to("K1ABC").info("Say hello\r").record();
    for (int i = 0; i < 20; ++i) resident.queueMonitorFrame({heard.begin(), heard.end()});
    ASSERT_FALSE(runPasses(program, 20));
    resident.deliver("R 5\r");
    ASSERT_FALSE(runPasses(program, 1));
    auto trimmed = [&](int row) {
        std::string s = video.text(row);
        return s.erase(s.find_last_not_of(' ') + 1);
    };
    EXPECT_EQ(program.flags().paneRows, 40 - kPaneTopRow);
    EXPECT_EQ(trimmed(21), "W1BBS> R 5");
    EXPECT_EQ(trimmed(20), "");
    EXPECT_EQ(trimmed(39), "Say hello");
    EXPECT_NE(trimmed(38).find("R KB1FOX>K1ABC Port=1 <UI C>:"), std::string::npos) << trimmed(38);

    keyboard.typeExtended(scan::F7);
    ASSERT_FALSE(runPasses(program, 1));
    EXPECT_EQ(program.pane().ring().viewBack, 40 - kPaneTopRow - 1);
    EXPECT_EQ(video.attribute(kPaneTopRow, 0), attr::Yellow);
    // F10 repaints the pane as well as the session window.
    const std::string paneTop = video.text(kPaneTopRow), ruleRow = video.text(kPaneRuleRow);
    for (int r : {kPaneRuleRow, kPaneTopRow}) video.cells[r][0] = {'#', 0x07};
    keyboard.typeExtended(scan::F10);
    ASSERT_FALSE(runPasses(program, 2));
    EXPECT_EQ(video.text(kPaneTopRow), paneTop);
    EXPECT_EQ(video.text(kPaneRuleRow), ruleRow);

    video.rows = 25;
    ASSERT_FALSE(runPasses(program, 1));
    EXPECT_EQ(program.flags().paneRows, 0);
    EXPECT_EQ(trimmed(21), "R 5");
    EXPECT_EQ(trimmed(20), "Say hello");

    keyboard.type(0x19);
    ASSERT_TRUE(runPasses(program, 1));
    const std::string log = dos.contents("MOLTLOG.1");
    EXPECT_NE(log.find("Say hello\r\nW1BBS> R 5\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("W1BBS>"), log.rfind("W1BBS>")) << "the prompt in one line only";
}

TEST_F(ProgramTest, ALogThatCannotBeOpenedIsToldBeforeTheTerminalIsTakenAndInTheWindow) {
    struct Case {
        const char* name;
        bool canCreate;
        const char* refusedAs;  // the log exists and is refused with this; null: it does not exist
        std::string cause;
    };
    const Case cases[] = {
        {"a folder that cannot be written", false, nullptr, "Permission denied"},
        {"a FIFO", true, "Is a named pipe (FIFO), not a regular file", "Is a named pipe (FIFO), not a regular file"},
        {"a link", true, "Is a symbolic link, which is never followed", "Is a symbolic link, which is never followed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryVideo v;
        MemoryDos d;
        RecordingSwitch s;
        Platform p{v, keyboard, d, clock, monotonic, timeSlice, s};
        d.files["KVXCFG.BIN"] = std::vector<uint8_t>(128, 0);
        d.files["KVXCFG.BIN"][70] = 0x7F;
        d.canCreate = c.canCreate;
        if (c.refusedAs != nullptr) {
            d.files["MOLTLOG.7"];
            d.refusedAs["MOLTLOG.7"] = c.refusedAs;
        }
        Program program(p);
        ASSERT_FALSE(program.checkStart("7", nullptr));
        // Said before anything is drawn: the terminal is not yet taken.
        EXPECT_EQ(v.cellWrites + v.cursorMoves + v.scrolls, 0);
        EXPECT_EQ(d.errors, "moltterm: MOLTLOG.7: the log file cannot be opened (" + c.cause +
                                "): running without a log; the log must be a regular file of yours: move that one "
                                "away, or start moltterm in a folder you can write in\n");
        EXPECT_EQ(d.printed, "");
        program.startUp();
        const std::string row = v.text(21);
        EXPECT_NE(row.find("*** Log file MOLTLOG.7 cannot be opened: running without a log"), std::string::npos)
            << row;
        EXPECT_EQ(v.text(0, 0, 19), "ZELKA PACKET SYSTEM");
        EXPECT_EQ(v.text(24, 4, 8), "ESC=DISC");
        EXPECT_EQ(s.count(SwitchOp::SetPortFlags), 2);
        EXPECT_EQ(d.contents("MOLTLOG.7"), "");
    }
}

TEST_F(ProgramTest, TheLogIsOpenedByTheChecksAndStampedWithTheFirstScreen) {
    writeConfig(0x7F);
    Program program(platform);
    ASSERT_FALSE(program.checkStart("1", nullptr));
    EXPECT_TRUE(program.log().isOpen());
    EXPECT_EQ(dos.contents("MOLTLOG.1"), "");
    program.startUp();
    EXPECT_EQ(dos.contents("MOLTLOG.1"), "09/03/24  14:05:07\r\n");
    EXPECT_EQ(dos.errors, "");
}

TEST_F(ProgramTest, FailingLogWritesAreToldOncePerStretchWhileTheSessionGoesOn) {
    writeConfig(0x7F);
    Program program(platform);
    ASSERT_FALSE(program.checkStart("1", nullptr));
    program.startUp();
    keyboard.type(0x0C);  // Ctrl-L: logging on
    auto notices = [&] {
        int n = 0;
        std::string lines;
        for (int i = 0; i < kScrollbackLines; ++i)
            lines.append(reinterpret_cast<const char*>(program.scrollback().line(i)), kLineCells);
        for (size_t at = lines.find("cannot be written"); at != std::string::npos;
             at = lines.find("cannot be written", at + 1))
            ++n;
        return n;
    };
    dos.failWrites = true;
    resident.deliver("lost one\rlost two\r");
    ASSERT_FALSE(runPasses(program, 4));
    EXPECT_EQ(notices(), 1);
    EXPECT_NE(video.text(21).find("*** Log file MOLTLOG.1 cannot be written"), std::string::npos) << video.text(21);

    dos.failWrites = false;  // room again: entries are kept from here on
    // A line goes to the log when the next one begins.
    resident.deliver("kept\rlost four\r");
    ASSERT_FALSE(runPasses(program, 2));
    dos.failWrites = true;
    resident.deliver("lost three\r");
    ASSERT_FALSE(runPasses(program, 2));
    EXPECT_EQ(notices(), 2);
    dos.failWrites = false;
    keyboard.type(0x19);
    ASSERT_TRUE(runPasses(program, 1));
    const std::string notice = "*** Log file MOLTLOG.1 cannot be written: log entries are being lost\r\n";
    EXPECT_EQ(dos.contents("MOLTLOG.1"), "09/03/24  14:05:07\r\n" + notice + "kept\r\n" + notice);
}

}  // namespace
}  // namespace molt
