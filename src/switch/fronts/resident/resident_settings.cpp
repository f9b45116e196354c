// Reading [resident], and the socket's place.
#include "switch/fronts/resident/resident_settings.h"

#include <grp.h>
#include <pwd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/format/format.h"

namespace kvx {
namespace {

constexpr const char* kSystemFolder = "/run/kvxswitch";

// Names become ids now, at start-up: a name that does not exist is the
// operator's mistake and is refused with its line.
bool readIds(const toml::table& table, std::string_view key, bool groups, const std::string& path,
             std::vector<uint32_t>& out, std::string& error) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return true;
    const toml::array* list = node->as_array();
    const std::string name(key);
    if (list == nullptr) {
        error = settingsError(path, node->source(), "\"" + name + "\" must be a list of names or numbers");
        return false;
    }
    for (const toml::node& entry : *list) {
        if (const auto number = entry.value<int64_t>(); number && entry.is_integer()) {
            if (*number < 0 || *number > 0x7FFFFFFF) {
                error = settingsError(path, entry.source(), "\"" + name + "\" holds an id out of range");
                return false;
            }
            out.push_back(static_cast<uint32_t>(*number));
        } else if (const auto text = entry.value<std::string>(); text && entry.is_string()) {
            if (groups) {
                const group* g = ::getgrnam(text->c_str());
                if (g == nullptr) {
                    error = settingsError(path, entry.source(), "no group named \"" + *text + "\"");
                    return false;
                }
                out.push_back(g->gr_gid);
            } else {
                const passwd* p = ::getpwnam(text->c_str());
                if (p == nullptr) {
                    error = settingsError(path, entry.source(), "no user named \"" + *text + "\"");
                    return false;
                }
                out.push_back(p->pw_uid);
            }
        } else {
            error = settingsError(path, entry.source(), "\"" + name + "\" must be a list of names or numbers");
            return false;
        }
    }
    return true;
}

bool readUser(const toml::table& table, std::string_view key, const std::string& path, bool& has, uint32_t& out,
              std::string& error) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return true;
    const std::string name(key);
    if (const auto number = node->value<int64_t>(); number && node->is_integer()) {
        if (*number < 0 || *number > 0x7FFFFFFF) {
            error = settingsError(path, node->source(), "\"" + name + "\" holds an id out of range");
            return false;
        }
        out = static_cast<uint32_t>(*number);
    } else if (const auto text = node->value<std::string>(); text && node->is_string()) {
        const passwd* p = ::getpwnam(text->c_str());
        if (p == nullptr) {
            error = settingsError(path, node->source(), "no user named \"" + *text + "\"");
            return false;
        }
        out = p->pw_uid;
    } else {
        error = settingsError(path, node->source(), "\"" + name + "\" must be a user name or id");
        return false;
    }
    has = true;
    return true;
}

std::string interruptName(uint8_t interrupt) {
    uint8_t digits[2];
    molt::storeHexByte(interrupt, digits);
    return std::string(reinterpret_cast<const char*>(digits), 2);
}

}  // namespace

bool readResidentSettings(const SwitchSettings& settings, ResidentSettings& out, std::string& error) {
    ResidentSettings parsed;
    const toml::table* found =
        settings.backend == "resident" ? &settings.backendTable : settings.document["resident"].as_table();
    const toml::table empty;
    const toml::table& table = found != nullptr ? *found : empty;
    const std::string& path = settings.path.empty() ? std::string("settings") : settings.path;
    TableReader t(table, path, error);
    t.onlyKeys({"socket", "backend", "allow_users", "allow_groups", "detached_idle_s", "switch_user", "record_batch_ms"});
    t.string("socket", parsed.socket);
    int64_t idle = 0;
    t.integer("detached_idle_s", 0, 7 * 86400, idle);
    parsed.detachedIdleSeconds = static_cast<uint32_t>(idle);
    int64_t batch = 0;
    t.integer("record_batch_ms", 0, 100, batch);
    parsed.recordBatchMs = static_cast<uint32_t>(batch);
    t.string("backend", parsed.backend);
    if (t.ok() && table.contains("socket") && parsed.socket.empty()) t.fail("socket", "must name a file");
    if (t.ok() && parsed.backend != "sim" && parsed.backend != "agw" && parsed.backend != "kiss")
        t.fail("backend", "must be \"sim\", \"agw\" or \"kiss\": the switch runs one of them");
    if (!t.ok()) return false;
    if (!readIds(table, "allow_users", false, path, parsed.allowUsers, error)) return false;
    if (!readIds(table, "allow_groups", true, path, parsed.allowGroups, error)) return false;
    if (!readUser(table, "switch_user", path, parsed.hasSwitchUser, parsed.switchUser, error)) return false;
    if (!parsed.socket.empty() && parsed.socket.front() != '/') {
        // From the settings file's folder, and made whole, so that every
        // message names the one place.
        const size_t slash = settings.path.rfind('/');
        if (slash != std::string::npos) parsed.socket = settings.path.substr(0, slash + 1) + parsed.socket;
        std::error_code failed;
        const std::filesystem::path whole = std::filesystem::absolute(parsed.socket, failed);
        if (!failed) parsed.socket = whole.lexically_normal().string();
    }
    out = std::move(parsed);
    return true;
}

std::string defaultSocketPath(uint8_t interrupt) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = runtime != nullptr && runtime[0] == '/' ? std::string(runtime) + "/kvxswitch" : kSystemFolder;
    return folder + "/" + interruptName(interrupt);
}

std::vector<std::string> socketCandidates(const ResidentSettings& settings, uint8_t interrupt) {
    if (!settings.socket.empty()) return {settings.socket};
    std::vector<std::string> places{defaultSocketPath(interrupt)};
    const std::string system = std::string(kSystemFolder) + "/" + interruptName(interrupt);
    if (places.front() != system) places.push_back(system);
    return places;
}

}  // namespace kvx
