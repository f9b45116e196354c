// Reading and checking the data link's keys.
#include "switch/radios/kiss/kiss_link_keys.h"

namespace kvx {
namespace {

bool readCallsigns(const toml::table& table, const std::string& path, std::string_view key,
                   std::vector<Callsign>& out, std::string& error) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return true;
    const toml::array* list = node->as_array();
    auto refuse = [&](const toml::source_region& where, const std::string& what) {
        error = settingsError(path, where, std::string(key) + " " + what);
        return false;
    };
    if (list == nullptr) return refuse(node->source(), "must be a list of callsigns, such as [\"W2BBB\", \"W3CCC-1\"]");
    if (list->size() > 64) return refuse(node->source(), "can name at most 64 stations");
    for (const toml::node& item : *list) {
        const std::optional<std::string> text = item.value<std::string>();
        Callsign call;
        if (!text || !parseCallsign(*text, call))
            return refuse(item.source(), "must hold callsigns such as \"W2BBB-1\"");
        if (!PortLinkSettings::listed(out, call)) out.push_back(call);
    }
    return true;
}

}  // namespace

bool hasLinkKeys(const toml::table& table) {
    for (const char* key : {KVX_LINK_KEYS})
        if (table.contains(key)) return true;
    return false;
}

bool readLinkKeys(const toml::table& table, const std::string& path, PortLinkSettings& out, std::string& error) {
    TableReader t(table, path, error);
    ax25::LinkSettings& link = out.link;
    int64_t window = link.window, extended = link.extendedWindow, retries = link.retries;
    int64_t paclen = static_cast<int64_t>(link.paclen);
    int64_t t1 = link.t1Ms, t2 = link.t2Ms, t3 = link.t3Ms / 1000;
    std::string version = link.version22 ? "2.2" : "2.0";
    t.string("version", version);
    t.boolean("xid", link.xid);
    t.integer("window", 1, 7, window);
    t.integer("extended_window", 1, ax25::kMaxWindow, extended);
    t.integer("retries", 1, 255, retries);
    t.integer("paclen", 1, static_cast<int64_t>(ax25::kMaxInfo), paclen);
    t.integer("t1_ms", 100, 60000, t1);
    t.integer("t2_ms", 0, 10000, t2);
    t.integer("t3_s", 10, 3600, t3);
    if (t.ok() && version != "2.0" && version != "2.2") t.fail("version", "must be \"2.0\" or \"2.2\"");
    if (t.ok() && t2 >= t1) {
        if (table.contains("t2_ms"))
            t.fail("t2_ms", "must be shorter than t1_ms");
        else
            t.fail("t1_ms", "must be longer than t2_ms");
    }
    if (!t.ok()) return false;
    if (!readCallsigns(table, path, "v20", out.v20, error) || !readCallsigns(table, path, "noxid", out.noxid, error))
        return false;
    link.version22 = version == "2.2";
    link.window = static_cast<int>(window);
    link.extendedWindow = static_cast<int>(extended);
    link.retries = static_cast<int>(retries);
    link.paclen = static_cast<size_t>(paclen);
    link.t1Ms = static_cast<uint32_t>(t1);
    link.t2Ms = static_cast<uint32_t>(t2);
    link.t3Ms = static_cast<uint32_t>(t3 * 1000);
    return true;
}

}  // namespace kvx
