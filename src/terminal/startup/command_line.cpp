#include "terminal/startup/command_line.h"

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

void makeLogFileName(const ParameterField& portField, char name[kLogFileNameLength]) {
    std::memcpy(name, "MOLTLOG.XXX", kLogFileNameLength);
    std::memcpy(name + 8, portField.cells, 3);
    // Blanks at the end of the extension fill an 8.3 name; they are not part of it.
    for (int i = 10; i >= 8 && name[i] == ' '; --i) name[i] = '\0';
}

}  // namespace molt
