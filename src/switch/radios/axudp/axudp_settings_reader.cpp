// The keys of an AXUDP [[kiss.port]] entry, checked one by one.
#include "switch/radios/axudp/axudp_settings_reader.h"

#include <arpa/inet.h>

#include "switch/radios/axudp/axudp_codec.h"
#include "switch/settings/settings.h"

namespace kvx {
namespace {

bool numeric(const std::string& host) {
    unsigned char buffer[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

bool readPeer(const toml::node& node, const std::string& path, const std::string& what, AxudpPeerSettings& out,
              std::string& error) {
    const std::optional<std::string> text = node.value<std::string>();
    if (!text || !axudp::splitAddress(*text, out.host, out.port)) {
        error = settingsError(path, node.source(),
                              what + " must be \"host:port\", \"[v6 address]:port\" or a host alone for port 10093");
        return false;
    }
    return true;
}

}  // namespace

bool readAxudpPort(const toml::table& table, const std::string& path, AxudpPortSettings& out, std::string& error) {
    TableReader t(table, path, error);
    t.onlyKeys({"udp", "peers", "default_peer", "learn", "description"});
    std::string udp;
    t.string("udp", udp);
    t.string("description", out.description);
    if (!t.ok()) return false;
    if (!axudp::splitAddress(udp, out.listenHost, out.listenPort) || !numeric(out.listenHost)) {
        t.fail("udp", "must be the numeric address to receive on, such as 127.0.0.1:10093 or [::1]:10093, not \"" +
                          udp + "\"");
        return false;
    }
    if (const toml::node* learn = table.get("learn")) {
        if (!learn->is_boolean()) {
            t.fail("learn", "must be true or false");
            return false;
        }
        out.learn = learn->as_boolean()->get();
    }
    if (const toml::node* peers = table.get("peers")) {
        const toml::table* list = peers->as_table();
        if (list == nullptr) {
            t.fail("peers", "must be a table of callsign = \"host:port\"");
            return false;
        }
        if (list->size() > static_cast<size_t>(kMaxAxudpPeers)) {
            t.fail("peers", "can name at most " + std::to_string(kMaxAxudpPeers) + " peers");
            return false;
        }
        for (const auto& [key, value] : *list) {
            AxudpPeerSettings peer;
            const std::string name(key.str());
            if (!parseCallsign(name, peer.call)) {
                error = settingsError(path, key.source().begin.line != 0 ? key.source() : value.source(),
                                      "peers: \"" + name + "\" is not a callsign");
                return false;
            }
            for (const AxudpPeerSettings& other : out.peers)
                if (other.call == peer.call) {
                    error = settingsError(path, value.source(), "peers: \"" + name + "\" is named twice");
                    return false;
                }
            if (!readPeer(value, path, "peers: " + name, peer, error)) return false;
            out.peers.push_back(peer);
        }
    }
    if (const toml::node* fallback = table.get("default_peer")) {
        if (!readPeer(*fallback, path, "default_peer", out.defaultPeer, error)) return false;
        out.hasDefaultPeer = true;
    }
    if (out.peers.empty() && !out.hasDefaultPeer && !out.learn) {
        error = settingsError(path, table.source(),
                              "an AXUDP [[kiss.port]] sends nowhere: give peers, default_peer or learn = true");
        return false;
    }
    return true;
}

}  // namespace kvx
