// moltterm: the terminal on Linux. Wires the Linux platform services and the
// substitute switch that kvxswitch.toml names into one Program, and runs it.
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "terminal/platform/linux_dos.h"
#include "terminal/platform/linux_keyboard.h"
#include "common/platform/linux_monotonic_clock.h"
#include "terminal/platform/linux_signal_input.h"
#include "terminal/platform/linux_signals.h"
#include "terminal/platform/linux_terminal.h"
#include "common/platform/linux_tick_counter.h"
#include "terminal/platform/linux_time_slice.h"
#include "terminal/platform/linux_video.h"
#include "terminal/startup/program.h"
#include "switch/factory/switch_factory.h"
#include "switch/settings/settings.h"

namespace {

constexpr char kUsage[] =
    "usage: moltterm PORT [M]\n"
    "  PORT  the switch's host port, 1 to 64, decimal or hexadecimal after $ (e.g. 1, $1F)\n"
    "  M     monochrome colours (any word beginning with M)\n"
    "The switch is chosen by $KVX_SWITCH_CONFIG, else ./kvxswitch.toml, else the built-in\n"
    "simulator; KVXCFG.BIN in the current directory names its interrupt. Ctrl-Y ends.\n";

// No valid port parameter begins with a dash, so these change nothing for a valid start.
bool answeredOption(const char* argument) {
    if (argument == nullptr) return false;
    if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
        std::fputs(kUsage, stdout);
        return true;
    }
    if (std::strcmp(argument, "--version") == 0) {
        std::printf("moltterm %s\n", MOLT_VERSION);
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const char* portArgument = argc > 1 ? argv[1] : nullptr;
    const char* optionArgument = argc > 2 ? argv[2] : nullptr;
    if (answeredOption(portArgument)) return 0;

    molt::LinuxTickCounter ticks;
    molt::LinuxMonotonicClock clock;
    std::string error;
    // Read here rather than in the factory: the terminal takes its own
    // choices ([terminal]) and the station's callsign from the same file.
    kvx::SwitchSettings settings;
    const std::string path = kvx::findSettingsFile();
    std::unique_ptr<molt::ResidentSwitch> resident;
    if (path.empty() || kvx::readSettingsFile(path, settings, error))
        resident = kvx::makeSwitch(settings, kvx::SwitchEnvironment{ticks, clock}, error);
    if (!resident) {
        std::fprintf(stderr, "moltterm: %s\n", error.c_str());
        return 1;
    }
    char station[kvx::kCallsignTextSize] = {};
    settings.callsign.format(station);

    // The stop signals are caught before curses takes the terminal, so that
    // SIGTERM and SIGHUP end the run through the ordinary shutdown.
    molt::LinuxSignals signals;
    molt::LinuxTerminal terminal;
    molt::LinuxVideo video(terminal);
    molt::SignalAwareInput input(terminal, signals);
    molt::LinuxKeyboard keyboard(input);
    molt::LinuxDos dos;
    molt::LinuxTimeSlice timeSlice(keyboard, *resident, video);
    molt::Platform platform{video, keyboard, dos, ticks, clock, timeSlice, *resident};

    // The program state is made once, here, and kept until the end.
    auto program = std::make_unique<molt::Program>(platform);
    program->setOwnLinkShown(settings.monitorOwnLink, station);
    if (auto refused = program->checkStart(portArgument, optionArgument)) return *refused;
    // The terminal is taken over only once the checks have passed; a
    // terminal that cannot be driven has had its cause said on standard error.
    if (!terminal.start()) return 1;
    program->startUp();
    std::optional<int> ended;
    while (!(ended = program->pass())) {
    }
    terminal.end();
    return *ended;
}
