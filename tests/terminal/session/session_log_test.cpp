// The log file's exact bytes over a session: start stamp, text lines, raw
// records, the line still open at shutdown, and appending across runs.
#include <gtest/gtest.h>

#include "tests/terminal/session/terminal_rig.h"

namespace molt::test {
namespace {

const std::string kStamp = "09/03/24  14:05:07\r\n";

std::string rawRecord(uint8_t low, uint8_t high) {
    std::string r(kRawRecordLength, '\0');
    r[0] = r[1] = '\xAA';
    r[2] = static_cast<char>(low);
    r[3] = static_cast<char>(high);
    r[4] = 'z';
    return r;
}

void receive(TerminalRig& rig, const std::string& text) {
    rig.resident.deliver(text);
    rig.connection.receiveStep();
}

TEST(SessionLog, EntriesOfOneSession) {
    TerminalRig rig;
    rig.screen.setUpScreen([&] { rig.openLog(); });
    rig.press(Keys().code(0x0C));  // logging on

    receive(rig, "first\r");
    receive(rig, "\r\r");                    // commits "first", then an empty line: no entry
    receive(rig, "  inner  blanks  \r");     // committed only by what follows
    receive(rig, rawRecord(0x34, 0x12).substr(0, 5));  // so the record stands before that line
    rig.press(Keys().text("sent").code(0x0D));
    receive(rig, "\r");
    rig.press(Keys().code(0x0C));  // off
    receive(rig, "secret\r\r");
    rig.press(Keys().code(0x0C));  // on again
    receive(rig, "last");
    rig.log.closeLogFileAfterLine(rig.scrollback.outputLine(), rig.image.loggingOn());

    const std::string expected =
        kStamp + "first\r\n" + rawRecord(0x34, 0x12) + "  inner  blanks\r\n" + "1234 sent\r\n" + "last\r\n";
    EXPECT_EQ(rig.logText(), expected);
    rig.log.logOutputLine(rig.scrollback.outputLine());  // closed: nothing more is written
    EXPECT_EQ(rig.logText(), expected);
}

TEST(SessionLog, FarStationCannotRewriteASentLine) {
    TerminalRig rig;
    rig.screen.setUpScreen([&] { rig.openLog(); });
    rig.press(Keys().code(0x0C));  // logging on
    rig.press(Keys().text("I agree to nothing").code(0x0D));
    receive(rig, std::string(80, '\b') + "FORGED LINE\r");
    receive(rig, "next");
    EXPECT_EQ(rig.logText(), kStamp + "I agree to nothing\r\n" + "FORGED LINE\r\n");
}

TEST(SessionLog, LineStillOpenAtShutdown) {
    struct Case {
        const char* name;
        bool loggingOn;
        std::string text;  // on the output line at shutdown
        std::string wantAdded;
    };
    const std::string full(80, '#');
    const Case cases[] = {
        {"unfinished text", true, "abc", "abc\r\n"},
        {"text a CR has ended", true, "abc\r", "abc\r\n"},
        {"a full line", true, full, full + "\r\n"},
        {"blank output line", true, "", ""},
        {"logging off", false, "abc", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRig rig;
        rig.openLog();
        const std::string before = rig.logText();
        for (char ch : c.text) rig.output.emitChar(static_cast<uint8_t>(ch));
        if (c.loggingOn) rig.image.toggleLogging();

        rig.log.closeLogFileAfterLine(rig.scrollback.outputLine(), rig.image.loggingOn());

        EXPECT_EQ(rig.logText(), before + c.wantAdded);
        EXPECT_FALSE(rig.log.isOpen());
    }
}

TEST(SessionLog, AppendsAcrossRunsAndBetweenTwoTerminals) {
    TerminalRig rig;
    rig.dos.files[kRigLogName] = {'o', 'l', 'd', '\r', '\n'};
    uint8_t line[80], blankLine[80];
    std::fill(std::begin(line), std::end(line), ' ');
    std::fill(std::begin(blankLine), std::end(blankLine), ' ');
    line[0] = 'A';
    std::string stampA = "01/01/24  00:00:01", stampB = "01/01/24  00:00:02";

    LogFile a(rig.dos), b(rig.dos);
    a.setName(kRigLogName);
    b.setName(kRigLogName);
    ASSERT_TRUE(a.openLogFile(reinterpret_cast<const uint8_t*>(stampA.data())));
    ASSERT_TRUE(b.openLogFile(reinterpret_cast<const uint8_t*>(stampB.data())));
    a.logOutputLine(line);
    b.logOutputLine(blankLine);
    b.logOutputLine(line);
    a.closeLogFile();
    b.closeLogFile();

    EXPECT_EQ(rig.logText(), "old\r\n" + stampA + "\r\n" + stampB + "\r\n" + "A\r\n" + "A\r\n");
}

TEST(SessionLog, AnExistingLogIsNeverEmptied) {
    struct Case {
        const char* name;
        bool writeOnly;  // may be appended to but not read
    };
    const Case cases[] = {{"readable", false}, {"write-only", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRig rig;
        rig.dos.files[kRigLogName] = {'o', 'l', 'd', '\r', '\n'};
        if (c.writeOnly) rig.dos.writeOnly[kRigLogName] = true;
        rig.screen.setUpScreen([&] { rig.openLog(); });
        EXPECT_TRUE(rig.log.isOpen());
        EXPECT_EQ(rig.logText(), "old\r\n" + kStamp);
    }
}

TEST(SessionLog, AFullDiskLeavesTheFileAtAnEntryBoundary) {
    // Room runs out part-way through an entry: the entry is taken back whole,
    // the failure is told once, and what comes once there is room again
    // starts on a line of its own.
    struct Case {
        const char* name;
        std::string entry;  // received; committed by what follows
        long room;          // bytes left after the start stamp
        bool truncateFails;
        std::string wantAfterStamp;  // while the disk is full
    };
    const Case cases[] = {
        {"a line cut after its text", "twelve chars\r", 12, false, ""},
        {"a line cut inside its CR LF", "twelve chars\r", 13, false, ""},
        {"a line cut early", "twelve chars\r", 3, false, ""},
        {"a raw record", rawRecord(1, 2).substr(0, 5), 150, false, ""},
        {"a cut that cannot be taken back", "twelve chars\r", 5, true, "twelv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRig rig;
        rig.screen.setUpScreen([&] { rig.openLog(); });
        rig.press(Keys().code(0x0C));  // logging on
        ASSERT_EQ(rig.logText(), kStamp);
        rig.dos.spaceLeft = c.room;
        rig.dos.failTruncate = c.truncateFails;
        if (c.entry.substr(0, 2) == "\xAA\xAA") {
            rig.resident.deliver(rawRecord(1, 2));
            rig.connection.receiveStep();
            receive(rig, "x");  // after the tag, on its line
        } else {
            receive(rig, c.entry);
            receive(rig, "x");
        }
        EXPECT_EQ(rig.logText(), kStamp + c.wantAfterStamp);
        EXPECT_TRUE(rig.log.takeWriteFailure());
        EXPECT_FALSE(rig.log.takeWriteFailure());

        rig.dos.spaceLeft = -1;
        receive(rig, "\rroom again\r");
        receive(rig, "y");
        const std::string torn = c.wantAfterStamp.empty() ? "" : c.wantAfterStamp + "\r\n";
        const std::string xLine = c.entry.substr(0, 2) == "\xAA\xAA" ? "0201 x" : "x";
        EXPECT_EQ(rig.logText(), kStamp + torn + xLine + "\r\nroom again\r\n");
    }
}

TEST(SessionLog, FileThatCanBeNeitherOpenedNorCreated) {
    struct Case {
        const char* name;
        bool exists, readOnly;
    };
    const Case cases[] = {
        {"missing and cannot be created", false, false},
        {"read-only", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRig rig;
        rig.dos.canCreate = c.exists;  // a read-only file cannot be created anew either
        if (c.exists) rig.dos.files[kRigLogName] = {'k', 'e', 'e', 'p'};
        if (c.readOnly) rig.dos.readOnly[kRigLogName] = true;

        EXPECT_FALSE(rig.log.openLogFile(rig.image.header + cell::kDateTime));
        rig.image.toggleLogging();
        receive(rig, "text\r\r");
        receive(rig, rawRecord(1, 2));

        EXPECT_FALSE(rig.log.isOpen());
        EXPECT_EQ(rig.dos.files.count(kRigLogName), c.exists ? 1u : 0u);
        EXPECT_EQ(rig.logText(), c.exists ? "keep" : "");
        EXPECT_EQ(rig.line(kScrollbackLines - 2), "text");  // the session goes on
    }
}

}  // namespace
}  // namespace molt::test
