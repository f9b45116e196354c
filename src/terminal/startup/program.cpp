#include "terminal/startup/program.h"

#include <cstring>

#include "common/ax25/ax25_vocabulary.h"
#include "common/format/format.h"
#include "common/monitor/monitor_record.h"
#include "common/format/parse_number.h"
#include "terminal/startup/configuration.h"
#include "terminal/screen/window_layout.h"
#include "common/host/host_interface.h"

namespace molt {

namespace {
constexpr char kInvalidPort[] = "Port specified is invalid\r\n";
constexpr char kConfigNotFound[] = "Configuration file KVXCFG.BIN not found\r\n";
constexpr char kConfigReadError[] = "Configuration file read error\r\n";
constexpr char kSwitchNotFound[] = "Switch not found";
constexpr size_t kShownArgument = 20;

// The start-up SetPortFlags request, made twice, and the final one.
constexpr uint16_t kStartFlagsDx = kAttachFlags, kStartFlagsCx = kMonitorWanted;
}  // namespace

Program::Program(Platform& platform)
    : platform_(platform),
      host_(platform.resident),
      log_(platform.dos),
      screen_(platform.video, platform.dos, image_, scrollback_, flags_),
      output_(screen_, scrollback_, log_),
      pane_(screen_),
      monitorOutput_(output_, pane_, image_, log_),
      timer_(platform.clock, screen_),
      connection_(host_, output_, screen_, log_, timer_, counters_, monitorSettings_),
      secondGate_(platform.dos, screen_, timer_, connection_),
      keyboardStep_(platform.keyboard, host_, screen_, output_, monitorSettings_, counters_, timer_),
      monitor_(monitorOutput_, platform.ticks, monitorSettings_),
      lossReport_(host_, output_, platform.clock) {
    keyboardStep_.setPane(pane_);
}

std::optional<int> Program::checkStart(const char* portArgument, const char* optionArgument) {
    Dos& dos = platform_.dos;
    const ParameterField portField = makeParameterField(portArgument);
    const ParameterField optionField = makeParameterField(optionArgument);

    makeLogFileName(portField, logName_);

    const uint8_t port = static_cast<uint8_t>(parseNumber(portField.cells));
    if (port == 0 || port > molt::kHostPortCount) {
        dos.printMessage(kInvalidPort);
        reportPortRange(portArgument);
        return kInvalidPortExitCode;
    }
    host_.setPort(port);
    flags_.hostPort = port;

    ConfigRecord config;
    ConfigCause cause;
    switch (readConfigRecord(dos, config, cause)) {
        case ConfigResult::NotFound:
            dos.printMessage(kConfigNotFound);
            dos.printError(cause.line);
            return kStartFailureExitCode;
        case ConfigResult::ReadError:
            dos.printMessage(kConfigReadError);
            dos.printError(cause.line);
            return kStartFailureExitCode;
        case ConfigResult::Ok:
            break;
    }

    host_.setInterrupt(config.interruptNumber());
    if (!host_.switchPresent()) {
        // A switch that refused has said why; "not found" would be untrue.
        if (!host_.switchRefused()) dos.printMessage(kSwitchNotFound);
        return kStartFailureExitCode;
    }

    flags_.monoMode = optionField.cells[0] == 'M';
    openLog();
    return std::nullopt;
}

void Program::reportPortRange(const char* portArgument) {
    // The refusal above is the terminal's own words, kept as they are; this
    // line says what it wants. The argument is shown only as printable
    // ASCII, and only as far as a port could reach.
    Dos& dos = platform_.dos;
    if (portArgument == nullptr) {
        dos.printError("moltterm: no host port given");
    } else {
        char shown[kShownArgument + 4] = {};
        size_t n = 0;
        for (; portArgument[n] != '\0' && n < kShownArgument; ++n) {
            const auto c = static_cast<unsigned char>(portArgument[n]);
            shown[n] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
        }
        if (portArgument[n] != '\0') std::memcpy(shown + n, "...", 3);
        dos.printError("moltterm: \"");
        dos.printError(shown);
        dos.printError("\" is not a host port");
    }
    dos.printError(": give one from 1 to 64, decimal or hexadecimal after $ (1, 12, '$1F')\n"
                   "usage: moltterm PORT [M]   (moltterm --help tells more)\n");
}

void Program::openLog() {
    // Before the terminal is taken: what is said on standard error is read
    // while the shell's screen still shows, and no file can hold a terminal
    // that is already raw.
    log_.setName(logName_);
    if (log_.open()) return;
    Dos& dos = platform_.dos;
    dos.printError("moltterm: ");
    dos.printError(logName_);
    dos.printError(": the log file cannot be opened (");
    dos.printError(log_.failure());
    dos.printError("): running without a log; the log must be a regular file of yours: move that one away,"
                   " or start moltterm in a folder you can write in\n");
}

void Program::startUp() {
    bool logOpened = log_.isOpen();
    screen_.setUpScreen([&] {
        if (logOpened) log_.writeStartStamp(image_.header + cell::kDateTime);
    });
    if (!logOpened) reportLogUnavailable();
    else if (log_.takeWriteFailure()) reportLogFailing();
    host_.setPortFlags(kStartFlagsDx, kStartFlagsCx);
    host_.setPortFlags(kStartFlagsDx, kStartFlagsCx);
}

void Program::reportLogUnavailable() {
    // Said once, in the session window, so the fixed rows keep their layout.
    printString(output_, "*** Log file ");
    printString(output_, logName_);
    printString(output_, " cannot be opened: running without a log");
    output_.emitChar(0x0D);
}

void Program::reportLogFailing() {
    // The notice is itself logged while logging is on, and fails too; that
    // failure belongs to the stretch already told.
    printString(output_, "*** Log file ");
    printString(output_, logName_);
    printString(output_, " cannot be written: log entries are being lost");
    output_.emitChar(0x0D);
    log_.takeWriteFailure();
}

void Program::terminalStep(bool& shutdownRequested) {
    if (keyboardStep_.keyboardStep() == KeyResult::Shutdown || platform_.keyboard.closed()) {
        shutdownRequested = true;
        return;
    }
    connection_.receiveStep();
    secondGate_.run();
    if (log_.takeWriteFailure()) reportLogFailing();
    lossReport_.check();
}

std::optional<int> Program::pass() {
    flags_.screenSuppressed = false;
    bool shutdownRequested = false;
    terminalStep(shutdownRequested);
    if (shutdownRequested) return shutdown();
    flags_.screenSuppressed = false;
    // A resize is learnt by the keyboard step; the monitor's record that
    // follows is shown in the new layout.
    followWindowSize(platform_.video.windowRows(), screen_, output_, pane_);
    if (host_.fetchMonitorFrame(fetchBuffer_) != 0) {
        // A link is made and ended by unnumbered frames; while the own
        // link's frames are left out, the monitor learns of the link before
        // it decides on such a frame, not at the next second.
        if (monitorSettings_.monitorOn && monitorSettings_.ownLink.shown == 0) {
            const int control = monitorControlByte(fetchBuffer_, kMonitorCopySize);
            const auto c = static_cast<uint8_t>(control);
            if (control >= 0 && ax25::isUnnumbered(c) && !ax25::is(c, ax25::Unnumbered::UI))
                connection_.checkConnection();
        }
        monitor_.monitorStep(fetchBuffer_);
    }
    platform_.video.present();
    connection_.acknowledgeTaken();
    platform_.timeSlice.release();
    return std::nullopt;
}

int Program::shutdown() {
    // The output line still holds the session's newest text; the operator
    // expects it in the log too.
    output_.logOutputLine();
    log_.closeLogFile();
    connection_.acknowledgeTaken(true);
    const uint8_t code = host_.setPortFlags(0, 0);
    platform_.video.present();
    return code;
}

void Program::setOwnLinkShown(bool shown, const char* station) {
    OwnLink& link = monitorSettings_.ownLink;
    link.shown = shown ? 1 : 0;
    link.station.length = 0;
    for (const char* c = station; c != nullptr && *c != '\0' && link.station.length < sizeof link.station.text; ++c)
        link.station.text[link.station.length++] = static_cast<uint8_t>(*c);
}

int Program::run(const char* portArgument, const char* optionArgument) {
    if (auto refused = checkStart(portArgument, optionArgument)) return *refused;
    startUp();
    for (;;) {
        if (auto ended = pass()) return *ended;
    }
}

}  // namespace molt
