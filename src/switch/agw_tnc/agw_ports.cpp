// The radio ports of the AGW backend.
#include "switch/agw_tnc/agw_ports.h"

#include <algorithm>
#include <cstring>
#include <string_view>


namespace kvx {

void AgwPorts::setPorts(const uint8_t* text, size_t length) {
    std::string_view rest(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), length));
    size_t semicolon = rest.find(';');
    unsigned count = 0;
    for (char c : rest.substr(0, semicolon)) {
        if (c < '0' || c > '9' || count > kMaxPorts) break;
        count = count * 10 + static_cast<unsigned>(c - '0');
    }
    portCount_ = 0;
    while (semicolon != std::string_view::npos && portCount_ < static_cast<int>(std::min<unsigned>(count, kMaxPorts))) {
        rest.remove_prefix(semicolon + 1);
        semicolon = rest.find(';');
        const std::string_view name = rest.substr(0, semicolon);
        PortListing& port = ports_[portCount_];
        port.number = static_cast<uint8_t>(++portCount_);
        const size_t n = std::min(name.size(), sizeof port.description - 1);
        std::memcpy(port.description, name.data(), n);
        port.description[n] = '\0';
    }
}

int AgwPorts::listPorts(PortListing* out, int max) const {
    const int n = std::min(max, portCount_);
    std::copy(ports_, ports_ + n, out);
    return n;
}

}  // namespace kvx
