// The operator's side: at most one key a pass, the one-line editor on row 23,
// sending a finished line, and the command keys.
#pragma once
#include <cstdint>

#include "common/monitor/monitor_settings.h"
#include "terminal/platform/keyboard.h"
#include "terminal/platform/video.h"
#include "terminal/screen/screen.h"
#include "terminal/screen/monitor_pane.h"
#include "terminal/screen/session_output.h"
#include "common/host/switch_host.h"
#include "terminal/session/response_timer.h"
#include "terminal/session/session_counters.h"

namespace molt {

enum class KeyResult { Continue, Shutdown };

class KeyboardStep {
public:
    KeyboardStep(Keyboard& keyboard, SwitchHost& host, Screen& screen, SessionOutput& output,
                 MonitorSettings& settings, SessionCounters& counters, ResponseTimer& timer)
        : keyboard_(keyboard), host_(host), screen_(screen), output_(output), settings_(settings),
          counters_(counters), timer_(timer) {}

    KeyResult keyboardStep();
    // The monitor pane F7 and F8 page through; without one they do nothing.
    void setPane(MonitorPane& pane) { pane_ = &pane; }

    void handleInputChar(uint8_t code);
    void handleExtendedKey(uint8_t scan);
    void sendInputLine();
    void cursorLeft();
    void cursorRight();
    void insertBlank();
    void deleteChar();
    void enterPortMask();

private:
    void storeChar(uint8_t c);
    void echoChar(uint8_t c);

    Keyboard& keyboard_;
    SwitchHost& host_;
    Screen& screen_;
    SessionOutput& output_;
    MonitorSettings& settings_;
    SessionCounters& counters_;
    ResponseTimer& timer_;
    MonitorPane* pane_ = nullptr;
    uint8_t maskEntry_[7] = {'$', 0, 0, 0, 0, 0, 0x0D};
};

}  // namespace molt
