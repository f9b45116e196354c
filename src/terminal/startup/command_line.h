// The two command-line parameters, seen as a DOS program sees them: the name
// part of each, upper-cased and blank-filled to 8 characters, and the log
// file's name made from the port's.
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

constexpr int kLogFileNameLength = 12;

// "MOLTLOG." and the first three characters of the port field, without the
// blanks that fill a short extension.
void makeLogFileName(const ParameterField& portField, char name[kLogFileNameLength]);

}  // namespace molt
