// The resident switch's start-up choices.
#include "switch/fronts/daemon/daemon_setup.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/platform/regular_file.h"

namespace kvx {
namespace {

constexpr size_t kConfigRecordLength = 128;
constexpr size_t kInterruptOffset = 70;

std::string hex(uint8_t v) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", v);
    return text;
}

}  // namespace

bool readConfigInterrupt(const std::string& file, uint8_t& out, std::string& error) {
    // Only a regular file, as the terminals read it: a FIFO must not hold
    // the start, and /dev/zero is not a record of interrupt 0.
    molt::FileCause cause;
    errno = 0;  // a refusal of what is there leaves it so
    const int fd = molt::openRegularFile(file.c_str(), cause);
    if (fd < 0) {
        if (errno != ENOENT)
            error = printableMessage(file + ": cannot be read (" + cause.text +
                                     "): remove it, or make it again with kvxcfg");
        return false;
    }
    uint8_t record[kConfigRecordLength] = {};
    size_t have = 0;
    while (have < sizeof record) {
        const ssize_t n = ::read(fd, record + have, sizeof record - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) cause.setSystem(errno);
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    ::close(fd);
    if (have != sizeof record) {
        error = printableMessage(file + (cause.empty() ? std::string(": shorter than its 128 bytes")
                                                      : ": cannot be read (" + std::string(cause.text) + ")") +
                                 "; make it again with kvxcfg");
        return false;
    }
    out = record[kInterruptOffset];
    return true;
}

bool prepareDaemon(SwitchSettings& settings, const std::string& configFile, const std::string& socketOverride,
                   DaemonOptions& options, std::string& error) {
    ResidentSettings resident;
    if (!readResidentSettings(settings, resident, error)) return false;
    if (settings.backend == "resident") {
        // The terminals' backend: the switch itself runs the one [resident] names.
        settings.backend = resident.backend;
        toml::table* table = settings.document[settings.backend].as_table();
        settings.backendTable = table != nullptr ? std::move(*table) : toml::table{};
    }

    uint8_t interrupt = 0;
    if (readConfigInterrupt(configFile, interrupt, error)) {
        if (settings.document.contains("interrupt") && interrupt != settings.interrupt) {
            error = configFile + " names interrupt " + hex(interrupt) + " but " + settings.path + " names " +
                    hex(settings.interrupt) + ": make them agree";
            return false;
        }
        settings.interrupt = interrupt;
    } else if (!error.empty()) {
        return false;
    }

    options.interrupt = settings.interrupt;
    options.backendName = settings.backend;
    options.socketPath = !socketOverride.empty() ? socketOverride
                         : !resident.socket.empty() ? resident.socket
                                                    : defaultSocketPath(settings.interrupt);
    options.policy.self = ::getuid();
    options.policy.users = resident.allowUsers;
    options.policy.groups = resident.allowGroups;
    options.detachedIdleMs = static_cast<uint64_t>(resident.detachedIdleSeconds) * 1000;
    options.recordBatchMs = resident.recordBatchMs;
    return true;
}

}  // namespace kvx
