// Station callsigns as the substitute switches handle them: a base of one to
// six letters and digits and an SSID of 0 to 15, parsed from what an operator
// or a settings file writes ("w1bbs-1") and written back as "W1BBS-1".
#pragma once
#include <cstdint>
#include <string_view>

#include "common/ax25/ax25_vocabulary.h"

namespace kvx {

constexpr int kCallsignBaseMax = molt::ax25::kCallsignChars;
constexpr int kCallsignTextSize = 10;  // "ABCDEF-15" and its NUL
constexpr uint8_t kSsidMax = molt::ax25::kSsidMax;

struct Callsign {
    char base[kCallsignBaseMax + 1] = {};  // upper case, NUL-terminated
    uint8_t ssid = 0;

    bool empty() const { return base[0] == '\0'; }
    // "W1BBS-1"; an SSID of 0 adds nothing. Returns the length written.
    int format(char (&out)[kCallsignTextSize]) const;
    friend bool operator==(const Callsign& a, const Callsign& b);
};

// Case-insensitive. False, and `out` unchanged, when the text is not a
// callsign: empty, a base longer than six or with other than letters and
// digits, or an SSID that is missing, not decimal or above 15.
bool parseCallsign(std::string_view text, Callsign& out);

}  // namespace kvx
