// Reading [web].
#include "switch/fronts/web/web_settings.h"

#include "switch/fronts/agw_server/agw_server_settings.h"
#include "switch/net/host_port.h"

namespace kvx {

bool readWebSettings(const SwitchSettings& settings, WebSettings& out, AgwPasswords& passwords, std::string& error) {
    const std::string path = settings.path.empty() ? std::string("settings") : settings.path;
    const toml::node* node = settings.document.get("web");
    if (node == nullptr) {
        out = WebSettings{};
        return true;
    }
    const toml::table* table = node->as_table();
    if (table == nullptr) {
        error = settingsError(path, node->source(), "\"web\" must be a table");
        return false;
    }
    WebSettings parsed;
    parsed.enabled = true;
    TableReader t(*table, path, error);
    t.onlyKeys({"listen", "password_file", "max_clients", "client_queue_bytes"});
    std::string listen = "127.0.0.1:8080";
    int64_t maxClients = parsed.maxClients;
    int64_t queueBytes = static_cast<int64_t>(parsed.clientQueueBytes);
    t.string("listen", listen);
    t.string("password_file", parsed.passwordFile);
    t.integer("max_clients", 1, kWebMaxClients, maxClients);
    // Room for the largest answer (the status of a full link table) and
    // some seconds of a busy monitor.
    t.integer("client_queue_bytes", 128 * 1024, 16 * 1024 * 1024, queueBytes);
    if (!t.ok()) return false;
    if (!splitHostPort(listen, parsed.host, parsed.port)) {
        t.fail("listen", "must be address:port, such as 127.0.0.1:8080, not \"" + printableMessage(listen) + "\"");
        return false;
    }
    if (!loopbackHost(parsed.host) && parsed.passwordFile.empty()) {
        t.fail("listen", "is outside loopback (" + printableMessage(parsed.host) +
                             "): anyone who reaches it could watch the station; give a password_file, or listen "
                             "on 127.0.0.1");
        return false;
    }
    if (settings.backend != "kiss" && settings.backend != "sim") {
        error = settingsError(path, node->source(),
                              "[web] shows the station's own radio ports and links, over the kiss or sim backend; "
                              "the " + settings.backend +
                                  " backend has none (use backend = \"kiss\" or \"sim\", or remove [web])");
        return false;
    }
    parsed.maxClients = static_cast<int>(maxClients);
    parsed.clientQueueBytes = static_cast<size_t>(queueBytes);
    if (!parsed.passwordFile.empty()) {
        std::string file = parsed.passwordFile;
        const size_t slash = settings.path.rfind('/');
        if (file.front() != '/' && slash != std::string::npos) file = settings.path.substr(0, slash + 1) + file;
        if (!passwords.load(file, error)) {
            error = "[web] " + error;
            return false;
        }
        parsed.passwordFile = file;
    }
    out = std::move(parsed);
    return true;
}

}  // namespace kvx
