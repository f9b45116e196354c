// The real terminal services on pseudo-terminals of the common terminal
// types: nothing written before the first video call, no alternate screen,
// the terminal given back as it was, the keys of each type through its
// terminfo description, hangup, and a redraw after a resize.
#include <curses.h>
#include <gtest/gtest.h>
#include <termios.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "terminal/platform/linux_keyboard.h"
#include "terminal/platform/linux_terminal.h"
#include "terminal/platform/linux_video.h"
#include "tests/terminal/platform/pty_session.h"

namespace molt {
namespace {

const char* const kTerminalTypes[] = {"xterm-256color", "screen", "tmux-256color", "linux"};

std::string hex(const std::string& bytes) {
    std::string s;
    char two[3];
    for (const char c : bytes) {
        std::snprintf(two, sizeof two, "%02X", static_cast<unsigned char>(c));
        s += two;
    }
    return s;
}

std::string unhex(const std::string& digits) {
    std::string s;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) s += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return s;
}

// The child's terminfo strings, as "name=hex" lines, read once curses runs.
void reportCapabilities(int report, const std::vector<const char*>& names) {
    for (const char* name : names) {
        const char* value = tigetstr(name);
        const bool present = value != nullptr && value != reinterpret_cast<const char*>(-1);
        reportText(report, std::string(name) + "=" + (present ? hex(value) : "") + "\n");
    }
}

std::map<std::string, std::string> capabilities(const std::string& report) {
    std::map<std::string, std::string> caps;
    size_t at = 0;
    while (at < report.size()) {
        const size_t end = report.find('\n', at);
        if (end == std::string::npos) break;
        const std::string line = report.substr(at, end - at);
        const size_t equals = line.find('=');
        if (equals != std::string::npos) caps[line.substr(0, equals)] = unhex(line.substr(equals + 1));
        at = end + 1;
    }
    return caps;
}

bool sameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(LinuxTerminalOnAPty, StartsAtTheFirstVideoCallKeepsToTheNormalScreenAndGivesTheTerminalBack) {
    for (const char* type : kTerminalTypes) {
        SCOPED_TRACE(type);
        PtySession session(type, [](int report) {
            termios before{}, after{};
            tcgetattr(STDIN_FILENO, &before);
            LinuxTerminal terminal;
            LinuxVideo video(terminal);
            LinuxKeyboard keyboard(terminal);
            reportText(STDOUT_FILENO, "<made>");
            video.setCursor(0, 0);
            video.writeCell('M', 0x04);
            video.setCursor(1, 0);
            video.writeCell(0xCD, 0x04);
            video.setCursor(23, 80);
            video.present();
            reportCapabilities(report, {"smcup", "rmcup", "cup", "el"});
            reportText(STDOUT_FILENO, "<ending>");
            terminal.end();
            terminal.end();
            tcgetattr(STDIN_FILENO, &after);
            reportText(report, sameModes(before, after) ? "modes restored\n" : "modes changed\n");
            reportText(STDOUT_FILENO, "<ended>");
        });
        ASSERT_TRUE(session.started());
        ASSERT_EQ(session.finish(), 0);
        const std::string& out = session.output;
        EXPECT_EQ(out.rfind("<made>", 0), 0u) << "written before the first video call";
        const size_t drawn = out.find("M");
        ASSERT_NE(drawn, std::string::npos);
        EXPECT_NE(out.find("\u2550", drawn), std::string::npos) << "the double rule as its glyph";

        std::map<std::string, std::string> caps = capabilities(session.report);
        if (!caps["smcup"].empty()) {
            // curses may switch to the alternate screen and back more than
            // once while it starts; the drawing comes after the last way back.
            const size_t back = out.rfind(caps["rmcup"], drawn);
            EXPECT_NE(back, std::string::npos) << "drawn on the alternate screen";
            if (back != std::string::npos) {
                EXPECT_EQ(out.find(caps["smcup"], back), std::string::npos) << "alternate screen entered again";
            }
        }
        const std::string belowScreen = std::string(tiparm(caps["cup"].c_str(), 24, 0)) + "\r\n<ended>";
        EXPECT_NE(out.find(belowScreen), std::string::npos) << "cursor not left below the screen";
        const size_t ending = out.find("<ending>");
        ASSERT_NE(ending, std::string::npos);
        EXPECT_EQ(out.find(caps["el"], ending), std::string::npos) << "a line erased at the end";
        EXPECT_NE(session.report.find("modes restored"), std::string::npos);
    }
}

// The write(2) calls this process has made, from the kernel's count.
long writeCalls() {
    std::FILE* io = std::fopen("/proc/self/io", "r");
    if (io == nullptr) return -1;
    char line[128];
    long count = -1;
    while (std::fgets(line, sizeof line, io) != nullptr)
        if (std::sscanf(line, "syscw: %ld", &count) == 1) break;
    std::fclose(io);
    return count;
}

// An update that touches rows all over the screen, and scrolls the window,
// reaches the terminal in one write, whatever the terminal's type.
TEST(LinuxTerminalOnAPty, EachUpdateGoesToTheTerminalInOneWrite) {
    if (writeCalls() < 0) GTEST_SKIP() << "no /proc/self/io to count writes";
    for (const char* type : kTerminalTypes) {
        SCOPED_TRACE(type);
        PtySession session(type, [](int report) {
            LinuxTerminal terminal;
            LinuxVideo video(terminal, 0, 0);
            LinuxKeyboard keyboard(terminal);
            video.setCursor(0, 0);
            video.writeCell('S', 0x07);
            video.flush();
            for (int update = 0; update < 3; ++update) {
                const uint8_t text[] = {'R', 'O', 'W', static_cast<uint8_t>('0' + update)};
                video.scrollUp(2, 0, 21, 79, 1, 0x07);
                for (uint8_t row = 1; row < kScreenRows; row += 4)
                    video.writeCells(row, static_cast<uint8_t>(row + update), text, sizeof text, 0x1E);
                const long before = writeCalls();
                video.flush();
                reportText(report, "writes " + std::to_string(writeCalls() - before) + "\n");
            }
            terminal.end();
        });
        ASSERT_TRUE(session.started());
        ASSERT_EQ(session.finish(), 0);
        EXPECT_EQ(session.report, "writes 1\nwrites 1\nwrites 1\n");
        EXPECT_NE(session.output.find("ROW2"), std::string::npos);
    }
}

TEST(LinuxTerminalOnAPty, ARefusedStartWritesNothingToTheTerminal) {
    struct Case {
        const char* term;
        const char* message;
    };
    const Case cases[] = {
        {"no-such-terminal", "cannot drive terminal type 'no-such-terminal'"},
        {"dumb", "TERM=dumb cannot place the cursor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        PtySession session(c.term, [](int report) {
            termios before{}, after{};
            tcgetattr(STDIN_FILENO, &before);
            dup2(report, STDERR_FILENO);
            LinuxTerminal terminal;
            LinuxVideo video(terminal);
            LinuxKeyboard keyboard(terminal);
            video.writeCell('X', 0x07);
            video.teletype(0x07);
            video.present();
            tcgetattr(STDIN_FILENO, &after);
            reportText(report, terminal.running() ? "running\n" : "not running\n");
            reportText(report, keyboard.closed() ? "keyboard closed\n" : "keyboard open\n");
            reportText(report, sameModes(before, after) ? "modes kept\n" : "modes changed\n");
        });
        ASSERT_EQ(session.finish(), 0);
        EXPECT_EQ(session.output, "");
        EXPECT_NE(session.report.find(c.message), std::string::npos) << session.report;
        EXPECT_NE(session.report.find("not running\nkeyboard closed\nmodes kept\n"), std::string::npos)
            << session.report;
    }
}

struct TypedKey {
    const char* name;
    std::string bytes;  // typed as they stand, then the key `cap` names, if any
    const char* cap;
    bool hasKey;
    KeyStroke expected;
};

std::string strokeText(KeyStroke k) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X ", k.code, k.scan);
    return text;
}

TEST(LinuxTerminalOnAPty, KeysOfEachTerminalTypeThroughItsDescription) {
    const std::vector<TypedKey> keys = {
        {"f1", "", "kf1", true, {0, 0x3B}},
        {"f2", "", "kf2", true, {0, 0x3C}},
        {"f3", "", "kf3", true, {0, 0x3D}},
        {"f10", "", "kf10", true, {0, 0x44}},
        {"f11 gives nothing", "", "kf11", false, {}},
        {"page up", "", "kpp", true, {0, 0x49}},
        {"page down", "", "knp", true, {0, 0x51}},
        {"end", "", "kend", true, {0, 0x4F}},
        {"home", "", "khome", true, {0, 0x47}},
        {"left", "", "kcub1", true, {0, 0x4B}},
        {"right", "", "kcuf1", true, {0, 0x4D}},
        {"up", "", "kcuu1", true, {0, 0x48}},
        {"down", "", "kcud1", true, {0, 0x50}},
        {"insert", "", "kich1", true, {0, 0x52}},
        {"delete", "", "kdch1", true, {0, 0x53}},
        {"backspace", "", "kbs", true, {0x08, 0x0E}},
        {"enter", "\r", nullptr, true, {0x0D, 0x1C}},
        {"letter", "a", nullptr, true, {'a', 0x1E}},
        {"capital", "Z", nullptr, true, {'Z', 0x2C}},
        {"ctrl-c is no signal", "\x03", nullptr, true, {0x03, 0x2E}},
        {"ctrl-z is no signal", "\x1a", nullptr, true, {0x1A, 0x2C}},
        {"ctrl-backslash is no signal", "\x1c", nullptr, true, {0x1C, 0x2B}},
        {"ctrl-s is no flow control", "\x13", nullptr, true, {0x13, 0x1F}},
        {"ctrl-q is no flow control", "\x11", nullptr, true, {0x11, 0x10}},
        {"ctrl-v is no quoting", "\x16", nullptr, true, {0x16, 0x2F}},
        {"ctrl-d is no end of file", "\x04", nullptr, true, {0x04, 0x20}},
        {"ctrl-j is no enter", "\x0a", nullptr, true, {0x0A, 0x24}},
        {"e acute in utf-8", "\xc3\xa9", nullptr, true, {0x82, 0}},
        {"alt-x gives nothing", "\x1bx", nullptr, false, {}},
        {"alt-f1 gives nothing", "\x1b", "kf1", false, {}},
        {"lone escape", "\x1b", nullptr, true, {0x1B, 0x01}},
    };
    for (const char* type : kTerminalTypes) {
        SCOPED_TRACE(type);
        PtySession session(type, [&keys](int report) {
            LinuxTerminal terminal;
            LinuxKeyboard keyboard(terminal);
            if (!terminal.start()) return;
            std::vector<const char*> names;
            for (const TypedKey& k : keys)
                if (k.cap) names.push_back(k.cap);
            reportCapabilities(report, names);
            reportText(report, "ready\n");
            for (;;) {
                const KeyStroke key = keyboard.readKey();
                if (keyboard.closed() || key.code == 0x19) break;
                reportText(report, strokeText(key));
            }
            reportText(report, "\nend\n");
        });
        ASSERT_TRUE(session.waitForReport("ready\n"));
        std::map<std::string, std::string> caps = capabilities(session.report);
        std::string expected;
        for (const TypedKey& k : keys) {
            if (k.cap && caps[k.cap].empty()) continue;  // this type has no such key
            const std::string bytes = k.bytes + (k.cap ? caps[k.cap] : "");
            session.type(bytes);
            session.pump(bytes == "\x1b" ? 100 : 5);  // a lone ESC outlasts the escape delay
            if (k.hasKey) expected += strokeText(k.expected);
        }
        // The other of the two backspace bytes is Ctrl-Backspace.
        session.type(caps["kbs"] == "\x08" ? "\x7f" : "\x08");
        expected += strokeText({0x7F, 0x0E});
        session.type("\x19");
        ASSERT_EQ(session.finish(), 0);
        const size_t from = session.report.find("ready\n") + 6;
        EXPECT_EQ(session.report.substr(from), expected + "\nend\n");
    }
}

TEST(LinuxTerminalOnAPty, HangupEndsTheKeyboard) {
    PtySession session("xterm-256color", [](int report) {
        signal(SIGHUP, SIG_IGN);
        LinuxTerminal terminal;
        LinuxKeyboard keyboard(terminal);
        terminal.start();
        reportText(report, "ready\n");
        int keys = 0;
        while (!keyboard.closed() && keys < 100) {
            keyboard.readKey();
            ++keys;
        }
        reportText(report, keyboard.closed() ? "closed\n" : "still open\n");
    });
    ASSERT_TRUE(session.waitForReport("ready\n"));
    session.hangUp();
    EXPECT_TRUE(session.waitForReport("closed\n"));
    EXPECT_EQ(session.finish(), 0);
}

// Keeps the screen up to date until Ctrl-Y is typed or the terminal goes.
void presentUntilCtrlY(LinuxVideo& video, LinuxKeyboard& keyboard) {
    for (;;) {
        if (keyboard.keyWaiting() && keyboard.readKey().code == 0x19) break;
        if (keyboard.closed()) break;
        video.present();
        usleep(5000);
    }
}

// The child of the redraw tests: two words on the screen, then the screen
// kept up to date until Ctrl-Y.
void showTwoWordsUntilCtrlY(int report) {
    LinuxTerminal terminal;
    LinuxVideo video(terminal);
    LinuxKeyboard keyboard(terminal);
    const char* words[] = {"HELLO", "WORLD"};
    const uint8_t places[][2] = {{3, 10}, {20, 70}};
    for (int w = 0; w < 2; ++w)
        for (int i = 0; words[w][i]; ++i) {
            video.setCursor(places[w][0], static_cast<uint8_t>(places[w][1] + i));
            video.writeCell(static_cast<uint8_t>(words[w][i]), 0x0E);
        }
    video.present();
    reportText(report, "ready\n");
    presentUntilCtrlY(video, keyboard);
}

TEST(LinuxTerminalOnAPty, AResizeDrawsTheWholeScreenAgain) {
    PtySession session("xterm-256color", showTwoWordsUntilCtrlY);
    ASSERT_TRUE(session.waitForReport("ready\n"));
    ASSERT_TRUE(session.waitForOutput("WORLD"));
    session.resize(10, 40);
    session.pump(300);
    const size_t grown = session.output.size();
    session.resize(25, 80);
    EXPECT_TRUE(session.waitForOutput("HELLO", grown, 2000));
    EXPECT_TRUE(session.waitForOutput("WORLD", grown, 2000));
    session.type("\x19");
    EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace molt

namespace molt {
namespace {

// Stopped (kill -TSTP) and continued, the program finds the window as curses
// left it after its stop and return, and draws the whole screen again.
TEST(LinuxTerminalOnAPty, AStoppedProgramDrawsTheScreenAgainWhenContinued) {
    PtySession session("xterm-256color", showTwoWordsUntilCtrlY);
    ASSERT_TRUE(session.waitForReport("ready\n"));
    ASSERT_TRUE(session.waitForOutput("WORLD"));
    session.signal(SIGTSTP);
    session.pump(300);
    const size_t stopped = session.output.size();
    session.signal(SIGCONT);
    EXPECT_TRUE(session.waitForOutput("HELLO", stopped, 2000));
    EXPECT_TRUE(session.waitForOutput("WORLD", stopped, 2000));
    session.type("\x19");
    EXPECT_EQ(session.finish(), 0);
}

TEST(LinuxVideo, SizeHintWhileTheWindowIsTooSmall) {
    struct Case {
        int rows, columns;
        const char* hint;  // "" for none
    };
    const Case cases[] = {
        {25, 80, ""},
        {50, 132, ""},
        {20, 70, "Window is 70x20: moltterm needs 80x24"},
        {24, 80, ""},
        {23, 80, "Window is 80x23: moltterm needs 80x24"},
        {25, 79, "Window is 79x25: moltterm needs 80x24"},
        {40, 20, "Window is 20x40: moltterm needs 80x24"},
        {1, 1, "Window is 1x1: moltterm needs 80x24"},
    };
    for (const Case& c : cases) {
        char text[LinuxVideo::kSizeHintSize];
        const int length = LinuxVideo::sizeHint(c.rows, c.columns, text);
        EXPECT_EQ(std::string(text, static_cast<size_t>(length)), c.hint) << c.rows << "x" << c.columns;
    }
}

// A window too small for the screen says so on its top row, and drops the
// word once it is large enough again and the screen is drawn whole.
TEST(LinuxTerminalOnAPty, ATooSmallWindowShowsAHintUntilItGrows) {
    PtySession session(
        "xterm-256color",
        [](int report) {
            LinuxTerminal terminal;
            LinuxVideo video(terminal);
            LinuxKeyboard keyboard(terminal);
            const char title[] = "TITLE ROW";
            for (int i = 0; title[i]; ++i) {
                video.setCursor(0, static_cast<uint8_t>(i));
                video.writeCell(static_cast<uint8_t>(title[i]), 0x04);
            }
            video.setCursor(24, 4);
            video.writeCell('S', 0x04);
            video.present();
            reportText(report, "ready\n");
            presentUntilCtrlY(video, keyboard);
        },
        20, 70);
    ASSERT_TRUE(session.waitForReport("ready\n"));
    ASSERT_TRUE(session.waitForOutput("Window is 70x20: moltterm needs 80x24"));
    session.pump(300);
    EXPECT_EQ(session.output.find("TITLE ROW"), std::string::npos) << session.output;
    const size_t small = session.output.size();
    session.resize(25, 80);
    EXPECT_TRUE(session.waitForOutput("TITLE ROW", small, 2000));
    session.pump(200);
    // What the terminal shows last on the top row is the screen's own.
    const size_t lastHint = session.output.rfind("Window is");
    EXPECT_TRUE(lastHint < small || lastHint < session.output.rfind("TITLE ROW")) << session.output.substr(small);
    const size_t large = session.output.size();
    session.resize(23, 100);
    EXPECT_TRUE(session.waitForOutput("Window is 100x23: moltterm needs 80x24", large, 2000));
    session.type("\x19");
    EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace molt
