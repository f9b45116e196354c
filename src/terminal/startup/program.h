// The spine of the terminal: the start-up checks and sequence, one pass of
// the main loop, and the shutdown. The whole program state lives in one
// Program object made once at start-up; nothing is allocated afterwards.
#pragma once
#include <cstdint>
#include <optional>

#include "common/monitor/monitor.h"
#include "common/monitor/monitor_settings.h"
#include "terminal/platform/dos.h"
#include "terminal/platform/keyboard.h"
#include "common/platform/monotonic_clock.h"
#include "common/platform/tick_counter.h"
#include "terminal/platform/time_slice.h"
#include "terminal/platform/video.h"
#include "terminal/screen/log_file.h"
#include "terminal/screen/monitor_output.h"
#include "terminal/screen/monitor_pane.h"
#include "terminal/screen/screen.h"
#include "terminal/screen/screen_image.h"
#include "terminal/screen/scrollback.h"
#include "terminal/screen/session_output.h"
#include "terminal/startup/command_line.h"
#include "common/host/resident_switch.h"
#include "common/host/switch_host.h"
#include "terminal/session/connection.h"
#include "terminal/session/keyboard_step.h"
#include "terminal/session/loss_report.h"
#include "terminal/session/response_timer.h"
#include "terminal/session/second_gate.h"
#include "terminal/session/session_counters.h"

namespace molt {

// The platform services and the switch the terminal runs on.
struct Platform {
    Video& video;
    Keyboard& keyboard;
    Dos& dos;
    TickCounter& ticks;
    MonotonicClock& clock;
    TimeSlice& timeSlice;
    ResidentSwitch& resident;
};

// Exit code of the invalid-port refusal: it is a failure.
constexpr int kInvalidPortExitCode = 1;
constexpr int kStartFailureExitCode = 1;

class Program {
public:
    explicit Program(Platform& platform);

    // The start-up checks; on a refusal, its message has been printed and
    // the exit code is returned. Nothing is drawn or asked of the switch
    // before the checks pass.
    std::optional<int> checkStart(const char* portArgument, const char* optionArgument);
    // The first screen and the two start-up requests; the log was opened by
    // the checks.
    void startUp();
    // One pass of the main loop; gives the exit code once the program has ended.
    std::optional<int> pass();
    // Everything: checks, start-up, then passes until the end.
    int run(const char* portArgument, const char* optionArgument);
    // Ends the session the way Ctrl-Y does; gives the exit code.
    int shutdown();
    // Whether the monitor shows the frames of the operator's own link, and
    // the station's callsign as the monitor writes it (the link's near end).
    void setOwnLinkShown(bool shown, const char* station);

    // For tests and tools that look inside.
    ScreenImage& image() { return image_; }
    Scrollback& scrollback() { return scrollback_; }
    DisplayFlags& flags() { return flags_; }
    MonitorSettings& monitorSettings() { return monitorSettings_; }
    SessionCounters& counters() { return counters_; }
    SwitchHost& host() { return host_; }
    LogFile& log() { return log_; }
    SessionOutput& output() { return output_; }
    MonitorPane& pane() { return pane_; }

private:
    void reportPortRange(const char* portArgument);
    void openLog();
    void terminalStep(bool& shutdownRequested);
    void reportLogUnavailable();
    void reportLogFailing();

    Platform& platform_;
    char logName_[kLogFileNameLength] = {};
    ScreenImage image_;
    Scrollback scrollback_;
    DisplayFlags flags_;
    MonitorSettings monitorSettings_;
    SessionCounters counters_;
    SwitchHost host_;
    LogFile log_;
    Screen screen_;
    SessionOutput output_;
    MonitorPane pane_;
    MonitorOutput monitorOutput_;
    ResponseTimer timer_;
    Connection connection_;
    SecondGate secondGate_;
    KeyboardStep keyboardStep_;
    Monitor monitor_;
    LossReport lossReport_;
    uint8_t fetchBuffer_[kSwitchBufferSize] = {};
};

}  // namespace molt
