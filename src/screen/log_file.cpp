// The log file's entries, each handed to the file the moment it is made:
// the start stamp, committed lines without their trailing blanks, raw records.
#include "screen/log_file.h"

#include <cstring>

namespace molt {

namespace {
constexpr uint8_t kLineEnd[2] = {0x0D, 0x0A};
}

void LogFile::setName(const char name[kLogNameLength]) {
    std::memcpy(name_, name, kLogNameLength);
    name_[kLogNameLength - 1] = '\0';
}

bool LogFile::openLogFile(const uint8_t dateTime[18]) {
    handle_ = dos_.openFile(name_, OpenMode::Append);
    if (handle_ < 0) handle_ = dos_.createFile(name_);
    if (handle_ < 0) return false;
    dos_.seekToEnd(handle_);
    write(dateTime, 18);
    write(kLineEnd, 2);
    return true;
}

void LogFile::logOutputLine(const uint8_t line[80]) {
    int last = 79;
    while (last >= 0 && line[last] == ' ') --last;
    if (last < 0) return;
    write(line, last + 1);
    write(kLineEnd, 2);
}

void LogFile::writeLogRecord(const uint8_t block[kRawRecordLength]) { write(block, kRawRecordLength); }

void LogFile::closeLogFile() {
    if (handle_ < 0) return;
    dos_.closeFile(handle_);
    handle_ = -1;
}

void LogFile::closeLogFileAfterLine(const uint8_t outputLine[80], bool loggingOn) {
    if (loggingOn) logOutputLine(outputLine);
    closeLogFile();
}

bool LogFile::takeWriteFailure() {
    const bool untold = failureUntold_;
    failureUntold_ = false;
    return untold;
}

void LogFile::write(const uint8_t* data, int count) {
    if (handle_ < 0) return;
    if (dos_.writeFile(handle_, data, count) == count) {
        failing_ = false;
        return;
    }
    if (!failing_) failureUntold_ = true;
    failing_ = true;
}

}  // namespace molt
