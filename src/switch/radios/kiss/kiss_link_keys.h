// The data link's keys, read from [kiss] for every radio port and from a
// [[kiss.port]] for that port alone: the version, XID, the window of each
// version, N2, PACLEN, T1 (before a round trip is measured), T2, T3, and
// the far stations held to v2.0 (v20) or not asked by XID (noxid).
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

#include "switch/link/port_links.h"
#include "switch/settings/settings.h"

namespace kvx {

// The key names, for a table's onlyKeys.
#define KVX_LINK_KEYS \
    "version", "xid", "window", "extended_window", "retries", "paclen", "t1_ms", "t2_ms", "t3_s", "v20", "noxid"

// Reads what the table gives over `out` (lists add to those already there).
// False, with the error set, for a value out of range or of the wrong kind.
bool readLinkKeys(const toml::table& table, const std::string& path, PortLinkSettings& out, std::string& error);

// Whether the table gives any of the keys.
bool hasLinkKeys(const toml::table& table);

}  // namespace kvx
