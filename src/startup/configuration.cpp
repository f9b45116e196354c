#include "startup/configuration.h"

namespace molt {

ConfigResult readConfigRecord(Dos& dos, ConfigRecord& record) {
    const int handle = dos.openFile(kConfigFileName, OpenMode::ReadOnly);
    if (handle < 0) return ConfigResult::NotFound;
    const int got = dos.readFile(handle, record.bytes, kConfigRecordLength);
    dos.closeFile(handle);  // a failure to close changes nothing here
    return got == kConfigRecordLength ? ConfigResult::Ok : ConfigResult::ReadError;
}

}  // namespace molt
