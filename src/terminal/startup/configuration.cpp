#include "terminal/startup/configuration.h"

#include <cstdio>

namespace molt {

namespace {
void describe(ConfigCause& cause, const char* phrase) {
    std::snprintf(cause.line, sizeof cause.line, "moltterm: %s: %s\n", kConfigFileName, phrase);
}
}  // namespace

ConfigResult readConfigRecord(Dos& dos, ConfigRecord& record, ConfigCause& cause) {
    const int handle = dos.openFile(kConfigFileName, OpenMode::ReadOnly);
    if (handle < 0) {
        if (dos.fileWasMissing()) {
            char missing[140];
            std::snprintf(missing, sizeof missing,
                          "%s: run kvxcfg in this folder to write it, or start moltterm in the folder that has it",
                          dos.fileFailure());
            describe(cause, missing);
        } else {
            describe(cause, dos.fileFailure());
        }
        return ConfigResult::NotFound;
    }
    const int got = dos.readFile(handle, record.bytes, kConfigRecordLength);
    if (got < 0) describe(cause, dos.fileFailure());
    dos.closeFile(handle);  // a failure to close changes nothing here
    if (got < 0) return ConfigResult::ReadError;
    if (got < kConfigRecordLength) {
        char shortBy[64];
        std::snprintf(shortBy, sizeof shortBy, "Holds %d bytes; the first %d are needed", got, kConfigRecordLength);
        describe(cause, shortBy);
        return ConfigResult::ReadError;
    }
    return ConfigResult::Ok;
}

}  // namespace molt
