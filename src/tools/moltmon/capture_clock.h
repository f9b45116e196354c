// Time of day as the daily tick counter counts it, for captures: the record's
// tick stamp is the low 16 bits, the hour shown the upper 16 bits.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/platform/tick_counter.h"

namespace moltmon {

using molt::kSecondsPerDay;

// Rounded down, as the terminal's own counter counts; a time past the day's
// end (a capture running on after midnight) counts from the next midnight.
inline uint32_t ticksAtTimeOfDay(uint32_t secondsSinceMidnight, uint32_t microseconds = 0) {
    return molt::ticksAtTimeOfDay(secondsSinceMidnight % kSecondsPerDay, microseconds % 1000000u * 1000u);
}

// "HH:MM:SS" (hours may have one digit) to seconds since midnight.
inline std::optional<uint32_t> parseClock(std::string_view text) {
    uint32_t parts[3] = {};
    size_t at = 0;
    for (int p = 0; p < 3; ++p) {
        if (p != 0) {
            if (at >= text.size() || text[at] != ':') return std::nullopt;
            ++at;
        }
        size_t digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 2) {
            parts[p] = parts[p] * 10 + static_cast<uint32_t>(text[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || (p != 0 && digits != 2)) return std::nullopt;
    }
    if (at != text.size() || parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return std::nullopt;
    return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

}  // namespace moltmon
