#include "common/format/parse_number.h"

namespace molt {

uint16_t parseNumber(const uint8_t* text) {
    const bool hex = text[0] == '$';
    if (hex) ++text;
    const unsigned radix = hex ? 16 : 10;
    uint16_t value = 0;
    for (;; ++text) {
        uint8_t c = *text;
        if (c <= 0x20) return value;
        value = static_cast<uint16_t>(value * radix);
        if (hex) {
            if (c > 'Z') c = static_cast<uint8_t>(c - 0x20);
            unsigned digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return value;
            value = static_cast<uint16_t>(value + digit);
        } else {
            if (c < '0' || c > '9') return value;
            const unsigned sum = value + static_cast<unsigned>(c - '0');
            value = static_cast<uint16_t>(sum);
            if (sum > 0xFFFF) return value;
        }
    }
}

}  // namespace molt
