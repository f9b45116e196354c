// Reading the [agw] table and the password, and making the backend.
#include "switch/agw_tnc/agw_factory.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

#include "switch/agw_tnc/agw_tnc.h"
#include "common/platform/regular_file.h"

namespace kvx {
namespace {

// A password is a line; a file much longer than that is not a password file.
constexpr size_t kMaxPasswordFileBytes = 4096;

// The first line of the file, without its line end. Like a key for ssh, the
// file must be the owner's alone: one that others may read (or change) is
// refused, with the command that makes it private.
bool readPasswordFile(const std::string& path, std::string& password, TableReader& table) {
    std::string text;
    molt::FileCause cause;
    mode_t mode = 0;
    if (!molt::readRegularFile(path.c_str(), kMaxPasswordFileBytes, text, cause, &mode)) {
        table.fail("password_file", "names a file that cannot be read: \"" + path + "\" (" + cause.text + ")");
        return false;
    }
    if (const std::string refusal = sharedSecretRefusal(path, mode); !refusal.empty()) {
        table.fail("password_file", refusal);
        return false;
    }
    if (text.empty()) {
        table.fail("password_file", "names an empty file: \"" + path + "\" (the password is its first line)");
        return false;
    }
    password.assign(text, 0, text.find('\n'));
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
}

}  // namespace

bool readAgwSettings(const SwitchSettings& settings, AgwSettings& out, std::string& error) {
    AgwSettings parsed;
    parsed.interrupt = settings.interrupt;
    parsed.callsign = settings.callsign;
    parsed.capture = settings.capture;
    TableReader table(settings.backendTable, settings.path, error);
    if (settings.backendTable.contains("password"))
        table.fail("password", "is never read from the settings file: use password_file or password_env");
    table.onlyKeys({"host", "port", "user", "password_file", "password_env"});
    int64_t port = parsed.port;
    table.string("host", parsed.host);
    table.integer("port", 1, 65535, port);
    table.string("user", parsed.user);
    std::string passwordFile, passwordEnv;
    table.string("password_file", passwordFile);
    table.string("password_env", passwordEnv);
    if (!table.ok()) return false;
    parsed.port = static_cast<uint16_t>(port);

    if (!passwordFile.empty() && !passwordEnv.empty()) {
        table.fail("password_env", "and \"password_file\" cannot both be given");
        return false;
    }
    if ((!passwordFile.empty() || !passwordEnv.empty()) && parsed.user.empty()) {
        table.fail(passwordFile.empty() ? "password_env" : "password_file", "needs a \"user\" to log in with");
        return false;
    }
    if (!passwordFile.empty()) {
        if (!readPasswordFile(passwordFile, parsed.password, table)) return false;
    } else if (!passwordEnv.empty()) {
        const char* value = std::getenv(passwordEnv.c_str());
        if (value == nullptr) {
            table.fail("password_env", "names an environment variable that is not set: " + passwordEnv);
            return false;
        }
        parsed.password = value;
    }
    out = std::move(parsed);
    return true;
}

std::unique_ptr<molt::ResidentSwitch> makeAgwSwitch(const SwitchSettings& settings, SwitchEnvironment env,
                                                    std::string& error) {
    AgwSettings agw;
    if (!readAgwSettings(settings, agw, error)) return nullptr;
    return makeAgwHostPorts(agw, env);
}

std::unique_ptr<HostPorts> makeAgwHostPorts(const AgwSettings& settings, SwitchEnvironment env) {
    return std::make_unique<HostPorts>(std::make_unique<AgwTnc>(settings, env), env.resident);
}

}  // namespace kvx
