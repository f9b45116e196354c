#include "startup/command_line.h"

#include <cstring>

namespace molt {

namespace {
bool endsFileName(unsigned char c) {
    return c <= 0x20 || std::strchr(".\"/\\[]:|<>+=;,", c) != nullptr;
}
}  // namespace

ParameterField makeParameterField(const char* argument) {
    ParameterField field;
    std::memset(field.cells, ' ', sizeof field.cells);
    if (argument == nullptr) return field;
    int length = 0;
    for (const char* p = argument; *p != '\0' && length < kParameterFieldLength; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (endsFileName(c)) break;
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        field.cells[length++] = c;
    }
    return field;
}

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

void makeLogFileName(const ParameterField& portField, char name[kLogFileNameLength]) {
    std::memcpy(name, "MOLTLOG.XXX", kLogFileNameLength);
    std::memcpy(name + 8, portField.cells, 3);
    // Blanks at the end of the extension fill an 8.3 name; they are not part of it.
    for (int i = 10; i >= 8 && name[i] == ' '; --i) name[i] = '\0';
}

}  // namespace molt
