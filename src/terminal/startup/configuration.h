// The switch's configuration file KVXCFG.BIN. The terminal reads its first
// 128 bytes and uses one: byte 70, the interrupt the switch takes requests on.
// A refusal keeps the terminal's own message on standard output; its cause
// (the file missing, not a regular file, too short) goes to standard error.
#pragma once
#include <cstdint>

#include "terminal/platform/dos.h"

namespace molt {

constexpr int kConfigRecordLength = 128;
constexpr int kInterruptNumberOffset = 70;
constexpr char kConfigFileName[] = "KVXCFG.BIN";

enum class ConfigResult { Ok, NotFound, ReadError };

struct ConfigRecord {
    uint8_t bytes[kConfigRecordLength] = {};
    uint8_t interruptNumber() const { return bytes[kInterruptNumberOffset]; }
};

// The line for standard error when the file is refused: "moltterm:
// KVXCFG.BIN: CAUSE" and a line end.
struct ConfigCause {
    char line[200] = {};
};

ConfigResult readConfigRecord(Dos& dos, ConfigRecord& record, ConfigCause& cause);

}  // namespace molt
