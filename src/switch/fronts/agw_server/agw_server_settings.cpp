// Reading [agw_server].
#include "switch/fronts/agw_server/agw_server_settings.h"

#include <arpa/inet.h>

#include "switch/net/host_port.h"

namespace kvx {

bool loopbackHost(const std::string& host) {
    if (host == "localhost") return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// Works on a local copy and writes `out` only on success, so a rejected table leaves the caller's
// settings as they were.
bool readAgwServerSettings(const SwitchSettings& settings, AgwServerSettings& out, AgwPasswords& passwords,
                           std::string& error) {
    const std::string path = settings.path.empty() ? std::string("settings") : settings.path;
    const toml::node* node = settings.document.get("agw_server");
    if (node == nullptr) {
        // Without the table the result is the defaults and no error; `enabled` is set only when
        // the table is there.
        out = AgwServerSettings{};
        return true;
    }
    const toml::table* table = node->as_table();
    if (table == nullptr) {
        error = settingsError(path, node->source(), "\"agw_server\" must be a table");
        return false;
    }
    AgwServerSettings parsed;
    parsed.enabled = true;
    TableReader t(*table, path, error);
    t.onlyKeys({"listen", "password_file", "max_clients", "max_clients_per_address", "client_queue_bytes"});
    std::string listen = "127.0.0.1:8000";
    // The numbers are read as 64-bit values and narrowed only after the range checks have passed,
    // so the casts further down lose nothing.
    int64_t maxClients = parsed.maxClients;
    int64_t perAddress = parsed.maxClientsPerAddress;
    int64_t queueBytes = static_cast<int64_t>(parsed.clientQueueBytes);
    t.string("listen", listen);
    t.string("password_file", parsed.passwordFile);
    t.integer("max_clients", 1, kAgwServerMaxClients, maxClients);
    t.integer("max_clients_per_address", 1, kAgwServerMaxClients, perAddress);
    t.integer("client_queue_bytes", 1024, 16 * 1024 * 1024, queueBytes);
    if (!t.ok()) return false;
    if (!splitHostPort(listen, parsed.host, parsed.port)) {
        t.fail("listen", "must be address:port, such as 127.0.0.1:8000, not \"" + printableMessage(listen) + "\"");
        return false;
    }
    if (!loopbackHost(parsed.host) && parsed.passwordFile.empty()) {
        t.fail("listen", "is outside loopback (" + printableMessage(parsed.host) +
                             "): anyone who reaches it could use the radio; give a password_file, or listen on "
                             "127.0.0.1");
        return false;
    }
    if (settings.backend != "kiss" && settings.backend != "sim") {
        error = settingsError(path, node->source(),
                              "[agw_server] serves the station's own link layer, over the kiss or sim backend; the " +
                                  settings.backend +
                                  " backend has none to serve (use backend = \"kiss\" or \"sim\", or remove [agw_server])");
        return false;
    }
    parsed.maxClients = static_cast<int>(maxClients);
    parsed.maxClientsPerAddress = static_cast<int>(perAddress);
    parsed.clientQueueBytes = static_cast<size_t>(queueBytes);
    // Loaded last, so a table refused by an earlier check never touches `passwords`.
    if (!parsed.passwordFile.empty()) {
        std::string file = parsed.passwordFile;
        const size_t slash = settings.path.rfind('/');
        // A relative name is taken from the settings file's directory: agw.pw named in
        // /etc/kvx/switch.toml becomes /etc/kvx/agw.pw. If the settings path has no slash, the
        // name stays relative to the working directory.
        if (file.front() != '/' && slash != std::string::npos) file = settings.path.substr(0, slash + 1) + file;
        if (!passwords.load(file, error)) return false;
        parsed.passwordFile = file;
    }
    out = std::move(parsed);
    return true;
}

}  // namespace kvx
