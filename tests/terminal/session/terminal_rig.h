// The terminal session wired up over the in-memory platform and the recording
// switch, with short ways to type keys and read back cells, for the tests of
// the keyboard, the receive path, the clock and the log.
#pragma once
#include <string>
#include <vector>

#include "common/monitor/monitor_settings.h"
#include "terminal/platform/memory_dos.h"
#include "terminal/platform/memory_keyboard.h"
#include "common/platform/memory_monotonic_clock.h"
#include "terminal/platform/memory_video.h"
#include "terminal/screen/log_file.h"
#include "terminal/screen/screen.h"
#include "terminal/screen/screen_image.h"
#include "terminal/screen/scrollback.h"
#include "terminal/screen/session_output.h"
#include "tests/common/host/recording_switch.h"
#include "common/host/switch_host.h"
#include "terminal/session/connection.h"
#include "terminal/session/keyboard_step.h"
#include "terminal/session/response_timer.h"
#include "terminal/session/second_gate.h"
#include "terminal/session/session_counters.h"

namespace molt::test {

constexpr uint8_t kRigPort = 7;
constexpr char kRigLogName[kLogNameLength] = "MOLTLOG.7";

// A run of keystrokes, built up as a test reads: Keys().text("ab").ext(scan::Left).
struct Keys {
    Keys& text(const std::string& s) {
        for (char c : s) strokes.push_back({static_cast<uint8_t>(c), 0});
        return *this;
    }
    Keys& code(uint8_t c, int times = 1) {
        for (int i = 0; i < times; ++i) strokes.push_back({c, 0});
        return *this;
    }
    Keys& ext(uint8_t scanCode, int times = 1) {
        for (int i = 0; i < times; ++i) strokes.push_back({0, scanCode});
        return *this;
    }
    std::vector<KeyStroke> strokes;
};

struct TerminalRig {
    MemoryVideo video;
    MemoryKeyboard keyboard;
    MemoryDos dos;
    MemoryMonotonicClock clock;
    RecordingSwitch resident;
    SwitchHost host{resident};
    ScreenImage image;
    Scrollback scrollback;
    DisplayFlags flags;
    MonitorSettings settings;
    SessionCounters counters;
    LogFile log{dos};
    Screen screen{video, dos, image, scrollback, flags};
    SessionOutput output{screen, scrollback, log};
    ResponseTimer timer{clock, screen};
    Connection connection{host, output, screen, log, timer, counters, settings};
    SecondGate gate{dos, screen, timer, connection};
    KeyboardStep keys{keyboard, host, screen, output, settings, counters, timer};

    TerminalRig() {
        host.setPort(kRigPort);
        log.setName(kRigLogName);
    }

    // Each keystroke handled by its own keyboard step, as one a pass.
    KeyResult press(const Keys& k) {
        KeyResult result = KeyResult::Continue;
        for (const KeyStroke& s : k.strokes) {
            keyboard.keys.push_back(s);
            result = keys.keyboardStep();
        }
        return result;
    }

    void openLog() { log.openLogFile(image.header + cell::kDateTime); }

    // Image cells as text: header from row 0, bottom from row 22.
    std::string header(int from, int count) const { return cells(image.header + from, count); }
    std::string bottom(int from, int count) const { return cells(image.bottom + from, count); }
    std::string status(int column, int count) const { return bottom(cell::kStatusLine + column, count); }
    std::string inputLine() const { return bottom(cell::kInputLine, 80); }
    uint8_t overflowCell() const { return image.bottom[cell::kStatusLine]; }
    // A scrollback line without its trailing blanks; 179 is the output line.
    std::string line(int index) const { return trimmed(cells(scrollback.line(index), kLineCells)); }
    std::string outputText() const { return line(kScrollbackLines - 1); }
    std::string logText() const { return dos.contents(kRigLogName); }

    static std::string cells(const uint8_t* p, int count) { return std::string(p, p + count); }
    static std::string trimmed(std::string s) {
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
};

inline std::string padded(const std::string& s, size_t width = 80) {
    return s + std::string(width - s.size(), ' ');
}

}  // namespace molt::test
