// Reading [kiss_server].
#include "switch/fronts/kiss_server/kiss_server_settings.h"

#include "switch/fronts/agw_server/agw_server_settings.h"
#include "switch/net/host_port.h"
#include "switch/radios/radio/radio_set.h"

namespace kvx {

bool readKissServerSettings(const SwitchSettings& settings, KissServerSettings& out, std::string& error) {
    const std::string path = settings.path.empty() ? std::string("settings") : settings.path;
    const toml::node* node = settings.document.get("kiss_server");
    if (node == nullptr) {
        out = KissServerSettings{};
        return true;
    }
    const toml::table* table = node->as_table();
    if (table == nullptr) {
        error = settingsError(path, node->source(), "\"kiss_server\" must be a table");
        return false;
    }
    KissServerSettings parsed;
    parsed.enabled = true;
    TableReader t(*table, path, error);
    t.onlyKeys({"listen", "port", "allow_remote", "pass_parameters", "max_clients", "client_queue_bytes",
                "max_frames_queued"});
    std::string listen = "127.0.0.1:8001";
    int64_t radioPort = 0;
    int64_t maxClients = parsed.maxClients;
    int64_t queueBytes = static_cast<int64_t>(parsed.clientQueueBytes);
    int64_t framesQueued = parsed.maxFramesQueued;
    t.string("listen", listen);
    t.integer("port", 1, kMaxRadioPorts, radioPort);
    t.boolean("allow_remote", parsed.allowRemote);
    t.boolean("pass_parameters", parsed.passParameters);
    t.integer("max_clients", 1, kKissServerMaxClients, maxClients);
    t.integer("client_queue_bytes", 1024, 16 * 1024 * 1024, queueBytes);
    t.integer("max_frames_queued", 1, kKissServerMaxFramesQueued, framesQueued);
    if (!t.ok()) return false;
    if (!splitHostPort(listen, parsed.host, parsed.port)) {
        t.fail("listen", "must be address:port, such as 127.0.0.1:8001, not \"" + printableMessage(listen) + "\"");
        return false;
    }
    if (!loopbackHost(parsed.host) && !parsed.allowRemote) {
        t.fail("listen", "is outside loopback (" + printableMessage(parsed.host) +
                             "): KISS has no login, so anyone who reaches it could send on the radio; listen on "
                             "127.0.0.1, or set allow_remote = true behind a firewall of your own");
        return false;
    }
    if (settings.backend != "kiss" && settings.backend != "sim") {
        error = settingsError(path, node->source(),
                              "[kiss_server] shares the station's own radio ports, over the kiss or sim backend; the " +
                                  settings.backend +
                                  " backend has none to share (use backend = \"kiss\" or \"sim\", or remove "
                                  "[kiss_server])");
        return false;
    }
    parsed.radioPort = static_cast<uint8_t>(radioPort);
    parsed.maxClients = static_cast<int>(maxClients);
    parsed.clientQueueBytes = static_cast<size_t>(queueBytes);
    parsed.maxFramesQueued = static_cast<int>(framesQueued);
    out = std::move(parsed);
    return true;
}

}  // namespace kvx
