// The keyboard step: the command keys, the line editor with its overflow
// cell, sending a line, and the F3 port-mask entry.
#include "terminal/session/keyboard_step.h"

#include <gtest/gtest.h>

#include "tests/terminal/session/terminal_rig.h"

namespace molt::test {
namespace {

constexpr char kStartStatus[] = "ESC=DISC  F1=MON-OFF  F2=MCOM-ON   F3=MMASK-FFFF      LAST 00:00 THIS 00:00";
constexpr int kStatusTextColumn = 4;
constexpr int kStatusTextLength = 75;

std::string trimmedLine(const TerminalRig& rig) { return TerminalRig::trimmed(rig.inputLine()); }

enum class Drawn { Nothing, BottomRows, HeaderRows, History, LiveWindow };

TEST(KeyboardStep, CommandKeys) {
    struct Case {
        const char* name;
        Keys keys;
        uint8_t startViewTop;
        std::vector<SwitchOp> wantOps;
        uint16_t wantArgument;  // SessionRequest code or F4Request value
        const char* wantStatus;
        uint8_t wantLogFlag;
        bool wantSuppressedAndRedraw;
        uint8_t wantViewTop;
        Drawn drawn;
        KeyResult wantResult;
    };
    using enum SwitchOp;
    const char* monOn = "ESC=DISC  F1=MON-ON   F2=MCOM-ON   F3=MMASK-FFFF      LAST 00:00 THIS 00:00";
    const char* mcomOff = "ESC=DISC  F1=MON-OFF  F2=MCOM-OFF  F3=MMASK-FFFF      LAST 00:00 THIS 00:00";
    const Case cases[] = {
        {"F1 turns the monitor on", Keys().ext(scan::F1), 160, {}, 0, monOn, 0, false, 160, Drawn::BottomRows, KeyResult::Continue},
        {"F1 twice is as at start", Keys().ext(scan::F1, 2), 160, {}, 0, kStartStatus, 0, false, 160, Drawn::BottomRows, KeyResult::Continue},
        {"F2 turns command frames off", Keys().ext(scan::F2), 160, {}, 0, mcomOff, 0, false, 160, Drawn::BottomRows, KeyResult::Continue},
        {"F4 asks the switch", Keys().ext(scan::F4), 160, {F4Request}, 2, kStartStatus, 0, false, 160, Drawn::Nothing, KeyResult::Continue},
        {"F10 suppresses the screen", Keys().ext(scan::F10), 160, {}, 0, kStartStatus, 0, true, 160, Drawn::Nothing, KeyResult::Continue},
        {"ESC disconnects, line kept", Keys().code(0x1B), 160, {SessionRequest}, 2, kStartStatus, 0, false, 160, Drawn::Nothing, KeyResult::Continue},
        {"Ctrl-L turns logging on", Keys().code(0x0C), 160, {}, 0, kStartStatus, 'L', false, 160, Drawn::HeaderRows, KeyResult::Continue},
        {"Ctrl-L twice turns it off", Keys().code(0x0C, 2), 160, {}, 0, kStartStatus, 0, false, 160, Drawn::HeaderRows, KeyResult::Continue},
        {"PgUp pages back", Keys().ext(scan::PgUp), 160, {}, 0, kStartStatus, 0, false, 145, Drawn::History, KeyResult::Continue},
        {"PgUp at the oldest view", Keys().ext(scan::PgUp), 10, {}, 0, kStartStatus, 0, false, 10, Drawn::Nothing, KeyResult::Continue},
        {"PgDn reaches the live view", Keys().ext(scan::PgDn), 145, {}, 0, kStartStatus, 0, false, 160, Drawn::LiveWindow, KeyResult::Continue},
        {"PgDn at the live view", Keys().ext(scan::PgDn), 160, {}, 0, kStartStatus, 0, false, 160, Drawn::Nothing, KeyResult::Continue},
        {"End goes live", Keys().ext(scan::End), 25, {}, 0, kStartStatus, 0, false, 160, Drawn::LiveWindow, KeyResult::Continue},
        {"End at the live view", Keys().ext(scan::End), 160, {}, 0, kStartStatus, 0, false, 160, Drawn::Nothing, KeyResult::Continue},
        {"Home, Up, Down do nothing", Keys().ext(scan::Home).ext(scan::Up).ext(scan::Down), 160, {}, 0, kStartStatus, 0, false, 160, Drawn::Nothing, KeyResult::Continue},
        {"F5 to F8 do nothing", Keys().ext(scan::F5).ext(scan::F6).ext(scan::F7).ext(scan::F8), 160, {}, 0, kStartStatus, 0, false, 160, Drawn::Nothing, KeyResult::Continue},
        {"Alt-X does nothing", Keys().ext(0x2D), 160, {}, 0, kStartStatus, 0, false, 160, Drawn::Nothing, KeyResult::Continue},
        {"codes 80h to FFh do nothing", Keys().code(0x80).code(0xE1).code(0xFF), 160, {}, 0, kStartStatus, 0, false, 160, Drawn::Nothing, KeyResult::Continue},
        {"other control codes do nothing", Keys().code(0x01).code(0x09).code(0x0A).code(0x1F), 160, {}, 0, kStartStatus, 0, false, 160, Drawn::Nothing, KeyResult::Continue},
        {"Ctrl-Y ends the program", Keys().code(0x19), 160, {}, 0, kStartStatus, 0, false, 160, Drawn::Nothing, KeyResult::Shutdown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRig rig;
        rig.press(Keys().text("abc"));
        rig.scrollback.viewTop = c.startViewTop;
        rig.video = MemoryVideo();

        EXPECT_EQ(rig.press(c.keys), c.wantResult);

        EXPECT_EQ(rig.resident.ops(), c.wantOps);
        if (!rig.resident.requests.empty()) {
            const auto& r = rig.resident.requests.front();
            EXPECT_EQ(r.op == F4Request ? r.dx : r.cx, c.wantArgument);
            EXPECT_EQ(r.port, kRigPort);
        }
        EXPECT_EQ(rig.status(kStatusTextColumn, kStatusTextLength), c.wantStatus);
        EXPECT_EQ(rig.image.header[cell::kLogFlag], c.wantLogFlag);
        EXPECT_EQ(rig.flags.screenSuppressed, c.wantSuppressedAndRedraw);
        EXPECT_EQ(rig.flags.redrawPending, c.wantSuppressedAndRedraw);
        EXPECT_EQ(rig.scrollback.viewTop, c.wantViewTop);
        EXPECT_EQ(rig.inputLine(), padded("abc"));
        EXPECT_EQ(rig.flags.inputCursor, 3);
        switch (c.drawn) {
            case Drawn::Nothing:
                EXPECT_EQ(rig.video.cellWrites, 0);
                break;
            case Drawn::BottomRows:
                EXPECT_EQ(rig.video.text(kStatusRow, kStatusTextColumn, kStatusTextLength), c.wantStatus);
                EXPECT_EQ(rig.video.attribute(kStatusRow, kStatusTextColumn), attr::Red);
                break;
            case Drawn::HeaderRows:
                EXPECT_EQ(rig.video.cells[0][cell::kLogFlag].character, c.wantLogFlag);
                EXPECT_EQ(rig.video.text(0, 0, 19), "ZELKA PACKET SYSTEM");
                break;
            case Drawn::History:
                EXPECT_EQ(rig.video.attribute(kSessionTopRow, 0), attr::Yellow);
                break;
            case Drawn::LiveWindow:
                EXPECT_EQ(rig.video.attribute(kSessionTopRow, 0), attr::Cyan);
                break;
        }
        if (c.drawn != Drawn::Nothing) {
            EXPECT_EQ(rig.video.cursorRow, kInputRow);
            EXPECT_EQ(rig.video.cursorColumn, 3);
        }
    }
}

TEST(KeyboardStep, RepaintAfterF10DrawsWindowInLiveColourFromCurrentView) {
    TerminalRig rig;
    rig.output.pageBack();
    rig.press(Keys().ext(scan::F10));
    rig.video = MemoryVideo();
    rig.flags.screenSuppressed = false;  // the main loop clears it before the next step

    rig.keys.keyboardStep();  // no key waiting: only the repaint

    EXPECT_FALSE(rig.flags.redrawPending);
    EXPECT_EQ(rig.video.cellWrites, kSessionRows * kLineCells);
    EXPECT_EQ(rig.video.attribute(kSessionTopRow, 0), attr::Cyan);
    EXPECT_EQ(rig.scrollback.viewTop, 145);
    rig.video = MemoryVideo();
    rig.keys.keyboardStep();
    EXPECT_EQ(rig.video.cellWrites, 0);
}

// F9 puts the help over the session window; the next key takes it away
// and does its own work (F9 only closes it). Text that arrives meanwhile
// goes into the history, not over the help, and shows when it goes.
TEST(KeyboardStep, F9ShowsTheHelpUntilTheNextKey) {
    struct Case {
        const char* name;
        Keys after;  // the keys once the help stands
        bool wantHelp;
        KeyResult wantResult;
        const char* wantLine;  // the input line, trailing blanks cut
        uint8_t wantViewTop;
        uint8_t wantTopAttribute;  // of the session window's top left cell
    };
    const Case cases[] = {
        {"nothing more: it stays", Keys(), true, KeyResult::Continue, "abc", 160, attr::Help},
        {"F9 again only closes it", Keys().ext(scan::F9), false, KeyResult::Continue, "abc", 160, attr::Cyan},
        {"a letter closes it and is typed", Keys().text("d"), false, KeyResult::Continue, "abcd", 160, attr::Cyan},
        {"PgUp closes it and pages back", Keys().ext(scan::PgUp), false, KeyResult::Continue, "abc", 145, attr::Yellow},
        {"Ctrl-Y ends the program", Keys().code(0x19), true, KeyResult::Shutdown, "abc", 160, attr::Help},
        {"F9 twice more shows it again", Keys().ext(scan::F9, 2), true, KeyResult::Continue, "abc", 160, attr::Help},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRig rig;
        rig.press(Keys().text("abc"));
        rig.press(Keys().ext(scan::F9));
        ASSERT_TRUE(rig.flags.helpShown);
        EXPECT_EQ(rig.video.text(kSessionTopRow + 10, 3, 8), "F9      ");
        EXPECT_EQ(rig.video.text(kSessionTopRow + 4, 3, 6), "Ctrl-Y");
        EXPECT_EQ(rig.status(kStatusTextColumn, kStatusTextLength), kStartStatus);
        const uint8_t line[] = "ARRIVED WHILE THE HELP STOOD";
        rig.output.receivedChars(line, sizeof line - 1);
        rig.output.receivedLineEnd();
        rig.output.receivedChars(line, 7);
        EXPECT_EQ(rig.video.text(kSessionBottomRow, 0, 3), std::string("\xC0\xC4\xC4")) << "the help is not drawn over";

        EXPECT_EQ(rig.press(c.after), c.wantResult);
        EXPECT_EQ(rig.flags.helpShown, c.wantHelp);
        EXPECT_EQ(trimmedLine(rig), c.wantLine);
        EXPECT_EQ(rig.scrollback.viewTop, c.wantViewTop);
        EXPECT_EQ(rig.video.attribute(kSessionTopRow, 0), c.wantTopAttribute);
        if (!c.wantHelp && c.wantViewTop == kLiveViewTop) {
            EXPECT_EQ(rig.video.text(kSessionBottomRow - 1, 0, 28), "ARRIVED WHILE THE HELP STOOD");
            EXPECT_EQ(rig.video.text(kSessionBottomRow, 0, 8), "ARRIVED ");
        }
    }
}

TEST(KeyboardStep, EditingTheInputLine) {
    struct Case {
        const char* name;
        Keys keys;
        std::string wantLine;  // before the trailing blanks
        uint8_t wantCursor;
        uint8_t wantOverflow;
    };
    const std::string full = "0123456789ABCDEFGHIJ0123456789abcdefghij0123456789KLMNOPQRST0123456789klmnopqrst";
    const Case cases[] = {
        {"typing stores and advances", Keys().text("abc"), "abc", 3, 0},
        {"past 80 goes to the overflow cell", Keys().text(full).text("AB"), full, 80, 'B'},
        {"backspace moves left without erasing", Keys().text("abc").code(0x08), "abc", 2, 0},
        {"left stops at 0", Keys().text("a").ext(scan::Left, 3), "a", 0, 0},
        {"right stops at 80", Keys().ext(scan::Right, 85), "", 80, 0},
        {"right over untyped cells then type", Keys().ext(scan::Right, 3).text("x"), "   x", 4, 0},
        {"Ins in the middle", Keys().text("abcd").ext(scan::Left, 3).ext(scan::Ins), "a bcd", 1, 0},
        {"Ins at 0 loses cell 79", Keys().text(full).ext(scan::Left, 80).ext(scan::Ins), " " + full.substr(0, 79), 0, 0},
        {"Ins at 79 blanks it", Keys().text(full).ext(scan::Left).ext(scan::Ins), full.substr(0, 79), 79, 0},
        {"Ins at 80 blanks only the overflow", Keys().text(full).text("Z").ext(scan::Ins), full, 80, ' '},
        {"Del in the middle", Keys().text("abcd").ext(scan::Left, 3).ext(scan::Del), "acd", 1, 0},
        {"Del at 0 on a full line", Keys().text(full).ext(scan::Left, 80).ext(scan::Del), full.substr(1), 0, 0},
        {"Del at 79 blanks it", Keys().text(full).ext(scan::Left).ext(scan::Del), full.substr(0, 79), 79, 0},
        {"Del at 80 blanks only the overflow", Keys().text(full).text("Z").ext(scan::Del), full, 80, ' '},
        {"DEL, Ctrl-G and Ctrl-Z are stored", Keys().code(0x7F).code(0x07).code(0x1A), "\x7F\x07\x1A", 3, 0},
        {"codes 80h and up are not", Keys().text("a").code(0x80).code(0xFF), "a", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRig rig;
        rig.screen.drawBottomRows();  // so the screen starts as the image

        rig.press(c.keys);

        EXPECT_EQ(rig.inputLine(), padded(c.wantLine));
        EXPECT_EQ(rig.flags.inputCursor, c.wantCursor);
        EXPECT_EQ(rig.overflowCell(), c.wantOverflow);
        // What the screen shows: the echo or the redraw; BEL echoes as the bell.
        std::string shown = rig.inputLine();
        for (char& ch : shown)
            if (ch == '\x07') ch = ' ';
        EXPECT_EQ(rig.video.text(kInputRow), shown);
        EXPECT_EQ(rig.video.cells[kStatusRow][0].character, c.wantOverflow);
        EXPECT_EQ(rig.video.cursorRow, kInputRow);
        EXPECT_EQ(rig.video.cursorColumn, c.wantCursor);
        EXPECT_TRUE(rig.resident.requests.empty());
    }
}

TEST(KeyboardStep, CtrlGEchoSoundsTheBell) {
    TerminalRig rig;
    rig.press(Keys().code(0x07));
    EXPECT_EQ(rig.video.bells, 1);
}

TEST(KeyboardStep, EnterSendsTheLine) {
    struct Case {
        const char* name;
        std::string prior;  // received text already on the output line
        Keys keys;          // typed before Enter
        std::string wantSent;
        std::string wantCommitted;  // the line before the output line
        std::string wantEcho;       // the output line afterwards, without trailing blanks
        uint8_t wantOutputColumn;
        uint8_t wantOverflow;
    };
    const std::string full(80, 'x');
    const Case cases[] = {
        {"empty line sends a lone CR, no echo", "rx", Keys(), "\r", "", "rx", 2, 0},
        {"text and CR, echo padded", "", Keys().text("hello"), "hello\r", "", "hello", 80, 0},
        {"full line sends 81 bytes, CR in the overflow", "", Keys().text(full), full + "\r", full, "", 0, 0x0D},
        {"only what stands left of the cursor", "", Keys().text("abcdefghijklmnopqrst").ext(scan::Left, 15), "abcde\r", "", "abcde", 80, 0},
        {"backspace leaves the last one out", "", Keys().text("abc").code(0x08), "ab\r", "", "ab", 80, 0},
        {"untyped cells go as blanks", "", Keys().text("a").ext(scan::Right, 3), "a   \r", "", "a", 80, 0},
        {"CR replaces the overflow character", "", Keys().text(full).text("Z"), full + "\r", full, "", 0, 0x0D},
        {"Ctrl-Z goes as 1Ah, echoes as a blank", "", Keys().text("a").code(0x1A).text("b"), "a\x1A" "b\r", "", "a b", 80, 0},
        {"Ctrl-G goes and is echoed as stored", "", Keys().code(0x07), "\x07\r", "", "\x07", 80, 0},
        {"echo follows unfinished received text", "rx ", Keys().text("hi"), "hi\r", "", "rx hi", 80, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRig rig;
        rig.counters.bytesSent = 1000;
        for (char ch : c.prior) rig.output.putChar(static_cast<uint8_t>(ch));
        rig.press(c.keys);

        rig.press(Keys().code(0x0D));

        using enum SwitchOp;
        ASSERT_EQ(rig.resident.ops(), (std::vector<SwitchOp>{SessionRequest, SendData}));
        EXPECT_EQ(rig.resident.requests[0].cx, 1);
        EXPECT_EQ(rig.resident.sentText(), c.wantSent);
        EXPECT_EQ(rig.resident.requests[1].cx, c.wantSent.size());
        EXPECT_EQ(rig.counters.bytesSent, 1000 + c.wantSent.size());
        EXPECT_EQ(rig.outputText(), c.wantEcho);
        EXPECT_EQ(rig.scrollback.outputColumn, c.wantOutputColumn);
        EXPECT_EQ(rig.line(kScrollbackLines - 2), c.wantCommitted);
        EXPECT_EQ(rig.inputLine(), padded(""));
        EXPECT_EQ(rig.flags.inputCursor, 0);
        EXPECT_EQ(rig.overflowCell(), c.wantOverflow);
        EXPECT_TRUE(rig.timer.running());
        EXPECT_EQ(rig.video.text(kInputRow), padded(""));
        EXPECT_EQ(rig.video.cursorRow, kInputRow);
        EXPECT_EQ(rig.video.cursorColumn, 0);
    }
}

TEST(KeyboardStep, PortMaskEntry) {
    struct Case {
        const char* name;
        Keys keys;  // typed after F3
        uint16_t wantMask;
        const char* wantCells;
    };
    const Case cases[] = {
        {"Enter alone", Keys().code(0x0D), 0x0000, "0000"},
        {"1 2 Enter", Keys().text("12").code(0x0D), 0x0012, "0012"},
        {"a non-digit ends it multiplied", Keys().text("12G").code(0x0D), 0x0120, "0120"},
        {"five keys end it without Enter", Keys().text("12345"), 0x2345, "2345"},
        {"lower case", Keys().text("abcd").code(0x0D), 0xABCD, "ABCD"},
        {"a blank ends it", Keys().text("1 2").code(0x0D), 0x0001, "0001"},
        {"a function key ends it", Keys().text("1").ext(scan::F1).text("2").code(0x0D), 0x0001, "0001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRig rig;
        for (const KeyStroke& k : c.keys.strokes) rig.keyboard.keys.push_back(k);
        rig.keyboard.type('q');  // must still be waiting when the entry ends

        rig.keys.handleExtendedKey(scan::F3);

        EXPECT_EQ(rig.settings.monitorPortMask, c.wantMask);
        EXPECT_EQ(rig.status(48, 4), c.wantCells);
        EXPECT_EQ(rig.video.text(kStatusRow, 48, 4), c.wantCells);
        ASSERT_EQ(rig.keyboard.keys.size(), 1u);
        EXPECT_EQ(rig.keyboard.keys.front().code, 'q');
        EXPECT_EQ(rig.inputLine(), padded(""));
        EXPECT_TRUE(rig.resident.requests.empty());
    }
}

}  // namespace
}  // namespace molt::test
