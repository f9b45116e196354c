// Reading the [agw] table and the password, and making the backend.
#include "kvxswitch/agw/agw_factory.h"

#include <cstdlib>
#include <fstream>

#include "kvxswitch/agw/agw_switch.h"

namespace kvx {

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
        std::ifstream file(passwordFile);
        if (!file || !std::getline(file, parsed.password)) {
            table.fail("password_file", "names a file that cannot be read: \"" + passwordFile + "\"");
            return false;
        }
        if (!parsed.password.empty() && parsed.password.back() == '\r') parsed.password.pop_back();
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
    return std::make_unique<AgwSwitch>(agw, env.ticks);
}

}  // namespace kvx
