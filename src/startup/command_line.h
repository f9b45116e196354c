// The two command-line parameters, seen as a DOS program sees them: the name
// part of each, upper-cased and blank-filled to 8 characters; and the number
// parser used for the host port and the F3 port mask.
#pragma once
#include <cstdint>

namespace molt {

constexpr int kParameterFieldLength = 8;

struct ParameterField {
    // The field and one blank after it, so that a parse always ends inside.
    uint8_t cells[kParameterFieldLength + 1];
};

// Builds a field from one argument: the characters before the first one that
// ends a file name (a blank, a control character or one of . " / \ [ ] : | < > + = ; ,),
// at most 8, upper-cased, then blanks. A null argument gives 8 blanks.
ParameterField makeParameterField(const char* argument);

// Decimal, or hexadecimal after a leading "$"; ends at the first byte at or
// below the blank. An unexpected byte ends it early with the value reached,
// which the callers use as it comes.
uint16_t parseNumber(const uint8_t* text);

constexpr int kLogFileNameLength = 12;

// "MOLTLOG." and the first three characters of the port field, without the
// blanks that fill a short extension.
void makeLogFileName(const ParameterField& portField, char name[kLogFileNameLength]);

}  // namespace molt
