// Parsing and writing station callsigns.
#include "switch/link/callsign.h"

#include <cstring>

namespace kvx {
namespace {

bool isLetterOrDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

int Callsign::format(char (&out)[kCallsignTextSize]) const {
    int n = 0;
    for (int i = 0; i < kCallsignBaseMax && base[i] != '\0'; ++i) out[n++] = base[i];
    if (ssid != 0) {
        out[n++] = '-';
        if (ssid >= 10) out[n++] = '1';
        out[n++] = static_cast<char>('0' + ssid % 10);
    }
    out[n] = '\0';
    return n;
}

bool operator==(const Callsign& a, const Callsign& b) {
    return a.ssid == b.ssid && std::strncmp(a.base, b.base, sizeof a.base) == 0;
}

bool parseCallsign(std::string_view text, Callsign& out) {
    const size_t dash = text.find('-');
    const std::string_view base = text.substr(0, dash);
    if (base.empty() || base.size() > static_cast<size_t>(kCallsignBaseMax)) return false;
    for (char c : base)
        if (!isLetterOrDigit(c)) return false;

    unsigned ssid = 0;
    if (dash != std::string_view::npos) {
        const std::string_view digits = text.substr(dash + 1);
        if (digits.empty() || digits.size() > 2) return false;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            ssid = ssid * 10 + static_cast<unsigned>(c - '0');
        }
        if (ssid > kSsidMax) return false;
    }

    Callsign parsed;
    for (size_t i = 0; i < base.size(); ++i) parsed.base[i] = upper(base[i]);
    parsed.ssid = static_cast<uint8_t>(ssid);
    out = parsed;
    return true;
}

}  // namespace kvx
