// The "host:port" text of the settings, for a TNC to reach or an address to
// listen at.
#pragma once
#include <cstdint>
#include <string>

namespace kvx {

// "host:port" or "[v6 address]:port" into its parts; false when the text is
// not of that form or the port is not 1 to 65535.
bool splitHostPort(const std::string& text, std::string& host, uint16_t& port);

}  // namespace kvx
