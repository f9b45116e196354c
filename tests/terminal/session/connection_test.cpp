// What arrives from the switch (text, control bytes, raw records) and the
// connection check with its disconnect report and header fields.
#include "terminal/session/connection.h"

#include <gtest/gtest.h>

#include "common/format/format.h"
#include "tests/terminal/session/terminal_rig.h"

namespace molt::test {
namespace {

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(ReceiveStep, TextAndControlBytes) {
    struct Case {
        const char* name;
        std::string prior;  // already on the output line
        std::vector<uint8_t> delivery;
        std::string wantLine;  // the output line, without trailing blanks
        uint8_t wantColumn;
        int wantBells;
    };
    const Case cases[] = {
        {"text is shown", "", bytes("hello"), "hello", 5, 0},
        {"other control bytes are dropped", "", {0x00, 0x09, 0x0A, 0x1B, 0x1F}, "", 0, 0},
        {"BEL rings and stores nothing", "ab", {0x07}, "ab", 2, 1},
        {"CR pads the line, not committed", "", bytes("ab\r"), "ab", 80, 0},
        {"BS at column 0 does nothing", "", {0x08}, "", 0, 0},
        {"BS then a character overwrites", "", bytes("abc\bX"), "abX", 3, 0},
        {"BS after a CR stays off the ended line", "", bytes("ab\r\b"), "ab", 80, 0},
        {"BS after a full row stays off it", "", bytes(std::string(80, 'x') + "\b"), std::string(80, 'x'), 80, 0},
        {"bytes from 80h up are shown as cells", "", {0x80, 0xCD, 0xFF}, "\x80\xCD\xFF", 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRig rig;
        for (char ch : c.prior) rig.output.putChar(static_cast<uint8_t>(ch));
        rig.counters.bytesReceived = 10;
        rig.timer.startResponseTimer();
        rig.resident.deliver(c.delivery);

        rig.connection.receiveStep();

        EXPECT_EQ(rig.outputText(), c.wantLine);
        EXPECT_EQ(rig.scrollback.outputColumn, c.wantColumn);
        EXPECT_EQ(rig.line(kScrollbackLines - 2), "");
        EXPECT_EQ(rig.video.bells, c.wantBells);
        EXPECT_EQ(rig.counters.bytesReceived, 10 + c.delivery.size());
        EXPECT_FALSE(rig.timer.running());
        EXPECT_EQ(rig.video.cursorRow, kInputRow);
        ASSERT_EQ(rig.resident.requestsOf(SwitchOp::ReceiveData).size(), 1u);
        EXPECT_TRUE(rig.resident.requests[0].bufferZeroed);
    }
}

TEST(ReceiveStep, BackspacesNeverStepIntoTheTerminalsOwnText) {
    // Whatever the terminal itself put on the output line stays as it was;
    // received text after it can still be backspaced over.
    struct Case {
        const char* name;
        void (*own)(TerminalRig&);  // the terminal's own text
        std::string delivery;
        std::string wantCommitted, wantOutput;
    };
    const std::string forged = std::string(80, '\b') + "FORGED LINE";
    const Case cases[] = {
        {"the echo of a sent line",
         [](TerminalRig& r) { r.press(Keys().text("I agree to nothing").code(0x0D)); }, forged,
         "I agree to nothing", "FORGED LINE"},
        {"a report", [](TerminalRig& r) { printString(r.output, "*** report\r"); }, forged, "*** report",
         "FORGED LINE"},
        {"a monitor line without a line end yet",
         [](TerminalRig& r) {
             const uint8_t text[] = {'1', '2', ':', '0', '0', ' ', 'R'};
             r.output.emitChars(text, sizeof text);
         },
         "\b\b\bX", "", "12:00 RX"},
        {"received text after own text on the line", [](TerminalRig& r) { printString(r.output, "ab"); },
         "cd\b\b\bX", "", "abXd"},
        {"a raw record's tag", [](TerminalRig& r) {
             r.resident.deliver(std::vector<uint8_t>{0xAA, 0xAA, 0x34, 0x12});
             r.connection.receiveStep();
         },
         "\b\b\b\b\b\bX", "", "1234 X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRig rig;
        c.own(rig);
        rig.resident.deliver(c.delivery);
        rig.connection.receiveStep();
        EXPECT_EQ(rig.line(kScrollbackLines - 2), c.wantCommitted);
        EXPECT_EQ(rig.outputText(), c.wantOutput);
        EXPECT_EQ(rig.video.text(kSessionBottomRow - 1, 0, static_cast<int>(c.wantCommitted.size())),
                  c.wantCommitted);
        EXPECT_EQ(rig.video.text(kSessionBottomRow, 0, static_cast<int>(c.wantOutput.size())), c.wantOutput);
    }
}

TEST(ReceiveStep, BackspacesNeverRewriteTheSwitchsReports) {
    // The switch's reports reach the terminal as received text, and the far
    // station's bytes follow them in the same stream.
    struct Case {
        const char* name;
        std::vector<std::string> deliveries;
        std::string wantCommitted, wantOutput;
    };
    const std::string back63(63, '\b');
    const Case cases[] = {
        {"a report and then 63 backspaces", {"*** CONNECTED to W2XYZ\r" + back63 + "W9EVIL"},
         "*** CONNECTED to W2XYZ", "W9EVIL"},
        {"the same in two deliveries", {"*** CONNECTED to W2XYZ\r", back63 + "W9EVIL\r"},
         "*** CONNECTED to W2XYZ", "W9EVIL"},
        {"a report cut between deliveries", {"**", "* DISCONNECTED from W2XYZ" + back63 + "W9EVIL"}, "",
         "*** DISCONNECTED from W2XYZW9EVIL"},
        {"a backspace at column 0 of a new row", {"line one\r", "\bX"}, "line one", "X"},
        {"far text before a report on the line is still its own", {"ab\b", "c"}, "", "ac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRig rig;
        rig.screen.setUpScreen([&] { rig.openLog(); });
        rig.press(Keys().code(0x0C));  // logging on
        for (const std::string& d : c.deliveries) {
            rig.resident.deliver(d);
            rig.connection.receiveStep();
        }
        EXPECT_EQ(rig.line(kScrollbackLines - 2), c.wantCommitted);
        EXPECT_EQ(rig.outputText(), c.wantOutput);
        EXPECT_EQ(rig.video.text(kSessionBottomRow - 1, 0, static_cast<int>(c.wantCommitted.size())),
                  c.wantCommitted);
        EXPECT_EQ(rig.video.text(kSessionBottomRow, 0, static_cast<int>(c.wantOutput.size())), c.wantOutput);
        const std::string log = rig.logText();
        if (!c.wantCommitted.empty()) {
            EXPECT_NE(log.find(c.wantCommitted + "\r\n"), std::string::npos) << log;
        }
    }
}

TEST(ReceiveStep, NothingWaitingTouchesNothing) {
    TerminalRig rig;
    rig.timer.startResponseTimer();
    rig.connection.receiveStep();
    EXPECT_TRUE(rig.timer.running());
    EXPECT_EQ(rig.video.cellWrites, 0);
    EXPECT_EQ(rig.counters.bytesReceived, 0u);
}

TEST(ReceiveStep, CountBeyondTheBufferIsBounded) {
    TerminalRig rig;
    rig.resident.deliver(std::vector<uint8_t>(kSwitchBufferSize, 'x'), 1000);
    rig.connection.receiveStep();
    EXPECT_EQ(rig.counters.bytesReceived, kSwitchBufferSize);
    // 350 characters: four full lines committed, 30 on the output line.
    EXPECT_EQ(rig.outputText(), std::string(30, 'x'));
    EXPECT_EQ(rig.line(kScrollbackLines - 5), std::string(80, 'x'));
}

TEST(ReceiveStep, RawRecordIsLoggedWholeAndShownAsItsTag) {
    TerminalRig rig;
    rig.openLog();
    const size_t stamp = rig.logText().size();
    // A long delivery first, so the zeroing of the first 200 bytes shows.
    rig.resident.deliver(std::vector<uint8_t>(300, 'y'));
    rig.connection.receiveStep();
    rig.output.endLine();
    rig.output.endLine();
    rig.output.putChar('a');
    rig.output.putChar('b');
    rig.counters.bytesReceived = 7;
    rig.timer.startResponseTimer();
    rig.resident.deliver({0xAA, 0xAA, 0x34, 0x12, 0x55}, 3);  // a short count changes nothing

    rig.connection.receiveStep();

    std::string record = {'\xAA', '\xAA', '\x34', '\x12', '\x55'};
    record.resize(kRawRecordLength, '\0');
    EXPECT_EQ(rig.logText().substr(stamp), record);  // logging is off
    EXPECT_EQ(rig.outputText(), "ab1234");
    EXPECT_EQ(rig.scrollback.outputColumn, 7);  // the tag's blank, no line end
    EXPECT_EQ(rig.counters.bytesReceived, 7u);
    EXPECT_FALSE(rig.timer.running());
    EXPECT_EQ(rig.video.text(kSessionBottomRow, 0, 8), "ab1234  ");
}

TEST(ReceiveStep, TextIsToldTakenOnceDrawnAndWhileLoggingOnceItsLineIsLogged) {
    struct Case {
        const char* name;
        bool logging;
        std::vector<std::string> deliveries;  // one a pass
        std::vector<uint32_t> taken;          // the mark told after each pass
        uint32_t atTheEnd;                    // told when the terminal ends
    };
    const Case cases[] = {
        {"not logging: each pass's text at once", false, {"ab", "cd\r", "e"}, {2, 5, 6}, 6},
        {"logging: a line still open holds its text back", true, {"ab", "cd"}, {0, 0}, 4},
        {"logging: a commit lets go the deliveries before the open line", true, {"ab\r", "cd", "\r", "x"},
         {0, 3, 3, 6}, 7},
        {"logging: a delivery that spans a commit waits for the next", true, {"ab\rcd", "ef\rg"}, {0, 5}, 9},
        {"logging: a raw record waits with the text before it", true, {"ab", std::string("\xAA\xAA\x01\x02", 4)},
         {0, 0}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRig rig;
        if (c.logging) {
            rig.openLog();
            rig.image.toggleLogging();
        }
        std::vector<uint32_t> told;
        for (const std::string& d : c.deliveries) {
            rig.resident.deliver(d);
            rig.connection.receiveStep();
            rig.connection.acknowledgeTaken();
            told.push_back(rig.resident.taken.empty() ? 0 : rig.resident.taken.back());
        }
        EXPECT_EQ(told, c.taken);
        rig.log.closeLogFileAfterLine(rig.scrollback.outputLine(), rig.image.loggingOn());
        rig.connection.acknowledgeTaken(true);
        EXPECT_EQ(rig.resident.taken.back(), c.atTheEnd);
    }
}

TEST(CheckConnection, StateChanges) {
    struct Case {
        const char* name;
        std::string prior;  // unfinished text on the output line
        uint16_t dx, cx;    // GetState
        std::vector<SwitchOp> wantOps;
        std::string wantCommitted;  // the line before the output line
        std::string wantOutput;     // the output line
        uint32_t wantSent, wantReceived;
        std::string wantCallsign, wantInfo;
    };
    using enum SwitchOp;
    const std::string noCallsign = "XXXXXXXXXX";  // what the field held before
    const std::string noInfo(14, ' ');
    const Case cases[] = {
        {"no change", "", 0, 0, {GetState}, "", "", 12, 345, noCallsign, noInfo},
        {"no change, connected", "", 0, 1, {GetState}, "", "", 12, 345, noCallsign, noInfo},
        {"disconnection", "", 1, 0, {GetState, AckState, GetSessionInfo}, "",
         "*** DISCONNECTED - Bytes Sent/RXed = 12/345", 0, 0, "G4ABC-3", "01 02 03 04 05"},
        {"disconnection ends pending text first", "bye", 1, 0, {GetState, AckState, GetSessionInfo}, "bye",
         "*** DISCONNECTED - Bytes Sent/RXed = 12/345", 0, 0, "G4ABC-3", "01 02 03 04 05"},
        {"new connection", "", 1, 1, {GetState, AckState, GetSessionInfo}, "", "", 12, 345, "G4ABC-3",
         "01 02 03 04 05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRig rig;
        std::copy(noCallsign.begin(), noCallsign.end(), rig.image.header + cell::kCallsign);
        for (char ch : c.prior) rig.output.putChar(static_cast<uint8_t>(ch));
        rig.counters = {12, 345};
        rig.resident.queueState(c.dx, c.cx);
        // High bytes that must not show: only AL, AH, BL, CL and DL do.
        rig.resident.queueSessionInfo("G4ABC-3", SessionInfo{0x0201, 0xEE03, 0xDD04, 0xCC05});

        rig.connection.checkConnection();

        EXPECT_EQ(rig.resident.ops(), c.wantOps);
        for (const auto& r : rig.resident.requestsOf(GetSessionInfo)) EXPECT_TRUE(r.callsignBlank);
        EXPECT_EQ(rig.line(kScrollbackLines - 2), c.wantCommitted);
        EXPECT_EQ(rig.outputText(), c.wantOutput);
        EXPECT_EQ(rig.counters.bytesSent, c.wantSent);
        EXPECT_EQ(rig.counters.bytesReceived, c.wantReceived);
        EXPECT_EQ(rig.header(cell::kCallsign, 10), padded(c.wantCallsign, 10));
        EXPECT_EQ(rig.header(cell::kSessionInfo, 14), c.wantInfo);
        EXPECT_EQ(rig.video.text(0, cell::kCallsign, 24), rig.header(cell::kCallsign, 24));
        EXPECT_EQ(rig.video.attribute(0, 0), attr::Red);
    }
}

// Each change of the connection state tells the monitor the link's far end
// and radio port (AL), or that no link is up (AH 0); the title follows.
TEST(CheckConnection, TheMonitorAndTheTitleLearnTheLink) {
    struct Case {
        const char* name;
        const char* callsign;
        uint16_t ax;
        uint8_t wantPort;
        const char* wantFar;
        const char* wantTitle;
    };
    const Case cases[] = {
        {"connected on port 2", "W1BBS-1", 0x0202, 2, "W1BBS-1", "moltterm 3 W1BBS-1"},
        {"connecting on port 1", "K1ABC", 0x0101, 1, "K1ABC", "moltterm 3 K1ABC"},
        {"no link", "", 0x0000, 0, "", "moltterm 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRig rig;
        rig.flags.hostPort = 3;
        rig.resident.queueState(1, 1);
        rig.resident.queueSessionInfo(c.callsign, SessionInfo{c.ax, 0, 0, 0});
        rig.connection.checkConnection();
        const OwnLink& link = rig.settings.ownLink;
        EXPECT_EQ(link.port, c.wantPort);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(link.far.text), link.far.length), c.wantFar);
        EXPECT_EQ(rig.video.title, c.wantTitle);
    }
}

TEST(CheckConnection, DisconnectReportsZerosAfterAReportAndStopsTheTimer) {
    TerminalRig rig;
    rig.counters = {5, 6};
    rig.resident.queueState(1, 0);
    rig.resident.queueState(1, 0);
    rig.connection.checkConnection();
    rig.timer.startResponseTimer();
    rig.clock.ms = 5'200;

    rig.connection.checkConnection();

    EXPECT_EQ(rig.line(kScrollbackLines - 2), "*** DISCONNECTED - Bytes Sent/RXed = 5/6");
    EXPECT_EQ(rig.outputText(), "*** DISCONNECTED - Bytes Sent/RXed = 0/0");
    EXPECT_FALSE(rig.timer.running());
    EXPECT_EQ(rig.status(74, 5), "00:05");
}

}  // namespace
}  // namespace molt::test
