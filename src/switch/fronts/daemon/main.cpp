// kvxswitch: the resident switch. Reads kvxswitch.toml and KVXCFG.BIN from
// the folder it is started in, runs the backend they name and serves its
// host ports to local programs over a Unix-domain socket until SIGTERM or
// SIGINT. With --status, asks the running switch what its ports are doing.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "switch/log/log.h"
#include "switch/fronts/agw_server/agw_server.h"
#include "switch/fronts/kiss_server/kiss_server.h"
#include "switch/fronts/web/web_server.h"
#include "switch/fronts/web/web_settings.h"
#include "switch/fronts/daemon/daemon_setup.h"
#include "switch/fronts/daemon/listener.h"
#include "switch/fronts/daemon/switch_daemon.h"
#include "switch/fronts/daemon/status_query.h"
#include "switch/factory/switch_factory.h"
#include "common/platform/linux_monotonic_clock.h"
#include "common/platform/linux_tick_counter.h"

namespace {

constexpr char kUsage[] =
    "usage: kvxswitch [--socket PATH] [--status]\n"
    "  Runs the switch that kvxswitch.toml (or $KVX_SWITCH_CONFIG) names, at the interrupt\n"
    "  KVXCFG.BIN names, serving host ports 1 to 64 at $XDG_RUNTIME_DIR/kvxswitch/XX\n"
    "  (/run/kvxswitch/XX for a system service). SIGTERM or SIGINT stops it.\n"
    "  --socket PATH  listen (or, with --status, ask) at PATH instead\n"
    "  --status       list the host ports in use of the running switch\n";

}  // namespace

int main(int argc, char** argv) {
    std::string socketOption;
    bool wantStatus = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--socket") == 0 && i + 1 < argc) {
            socketOption = argv[++i];
        } else if (std::strcmp(argv[i], "--status") == 0) {
            wantStatus = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("kvxswitch %s\n", MOLT_VERSION);
            return 0;
        } else {
            std::fprintf(stderr, "kvxswitch: unknown option \"%s\"\n%s", argv[i], kUsage);
            return 2;
        }
    }

    std::string error;
    kvx::SwitchSettings settings;
    const std::string file = kvx::findSettingsFile();
    if (!file.empty() && !kvx::readSettingsFile(file, settings, error)) {
        kvx::log::error("%s", error.c_str());
        return 1;
    }
    kvx::DaemonOptions options;
    if (!kvx::prepareDaemon(settings, "KVXCFG.BIN", socketOption, options, error)) {
        kvx::log::error("%s", error.c_str());
        return 1;
    }
    molt::LinuxMonotonicClock clock;
    if (wantStatus) {
        kvx::ResidentSettings resident;
        if (!kvx::readResidentSettings(settings, resident, error)) {
            kvx::log::error("%s", error.c_str());
            return 1;
        }
        return kvx::askStatus(options.socketPath, resident, clock);
    }

    // A peer gone mid-write, or a capture file past the size limit, is an
    // error the switch reports and lives through, never a reason to die.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGXFSZ, &ignore, nullptr);

    kvx::AgwServerSettings agwServer;
    auto passwords = std::make_unique<kvx::AgwPasswords>();
    if (!kvx::readAgwServerSettings(settings, agwServer, *passwords, error)) {
        kvx::log::error("%s", error.c_str());
        return 1;
    }
    kvx::KissServerSettings kissServer;
    if (!kvx::readKissServerSettings(settings, kissServer, error)) {
        kvx::log::error("%s", error.c_str());
        return 1;
    }
    kvx::WebSettings web;
    auto webPasswords = std::make_unique<kvx::AgwPasswords>();
    if (!kvx::readWebSettings(settings, web, *webPasswords, error)) {
        kvx::log::error("%s", error.c_str());
        return 1;
    }

    // Before the backend opens its TNC, which a switch already running at
    // this socket holds.
    if (!kvx::Listener::placeFree(options.socketPath, error)) {
        kvx::log::error("%s", error.c_str());
        return 1;
    }
    molt::LinuxTickCounter ticks;
    kvx::BuiltSwitch built = kvx::buildSwitch(settings, kvx::SwitchEnvironment{ticks, clock, true}, error);
    if (!built.host) {
        kvx::log::error("%s", error.c_str());
        return 1;
    }
    // The AGW server serves the links of our own station core (its settings
    // refused it over a software TNC, which serves AGW itself).
    std::unique_ptr<kvx::AgwServer> server;
    if (agwServer.enabled && built.station != nullptr)
        server = std::make_unique<kvx::AgwServer>(agwServer, *passwords, *built.station);
    std::unique_ptr<kvx::KissServer> kiss;
    if (kissServer.enabled && built.station != nullptr)
        kiss = std::make_unique<kvx::KissServer>(kissServer, *built.station);
    // The whole switch is made once, here, and kept until the end.
    auto daemon = std::make_unique<kvx::SwitchDaemon>(std::move(built.host), clock, options);
    daemon->serveAgw(std::move(server));
    daemon->serveKiss(std::move(kiss));
    if (built.station != nullptr) {
        daemon->watchStation(*built.station);
        if (web.enabled)
            daemon->serveWeb(std::make_unique<kvx::WebServer>(web, *webPasswords, *built.station, *daemon, ticks));
    }
    if (!daemon->start(error)) {
        kvx::log::error("%s", error.c_str());
        return 1;
    }
    return daemon->run();
}
