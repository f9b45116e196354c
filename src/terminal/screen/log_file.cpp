// The log file's entries, each handed to the file the moment it is made:
// the start stamp, committed lines without their trailing blanks, raw records.
#include "terminal/screen/log_file.h"

#include <cstdio>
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
    if (!open()) return false;
    writeStartStamp(dateTime);
    return true;
}

bool LogFile::open() {
    if (handle_ >= 0) return true;
    // An existing log is only ever appended to: it is created when missing,
    // and opened again should another terminal create it in between.
    handle_ = dos_.openFile(name_, OpenMode::Append);
    if (handle_ < 0) handle_ = dos_.createFile(name_);
    if (handle_ < 0) {
        // A missing file that could not be made: the making says why.
        std::snprintf(failure_, sizeof failure_, "%s", dos_.fileFailure());
        handle_ = dos_.openFile(name_, OpenMode::Append);
        if (handle_ < 0 && !dos_.fileWasMissing()) std::snprintf(failure_, sizeof failure_, "%s", dos_.fileFailure());
    }
    if (handle_ < 0) return false;
    dos_.seekToEnd(handle_);
    return true;
}

void LogFile::writeStartStamp(const uint8_t dateTime[18]) { writeEntry(dateTime, 18); }

void LogFile::logOutputLine(const uint8_t line[80]) {
    int last = 79;
    while (last >= 0 && line[last] == ' ') --last;
    if (last < 0) return;
    writeEntry(line, last + 1);
}

void LogFile::writeEntry(const uint8_t* text, int count) {
    std::memcpy(entry_, text, static_cast<size_t>(count));
    std::memcpy(entry_ + count, kLineEnd, sizeof kLineEnd);
    write(entry_, count + static_cast<int>(sizeof kLineEnd));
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
    // A piece that could not be taken back is ended first, so that it
    // stands on a line of its own rather than running into this entry.
    if (torn_ && dos_.writeFile(handle_, kLineEnd, sizeof kLineEnd) == static_cast<int>(sizeof kLineEnd))
        torn_ = false;
    const int written = torn_ ? -1 : dos_.writeFile(handle_, data, count);
    if (written == count) {
        failing_ = false;
        return;
    }
    if (written > 0 && !dos_.truncateTail(handle_, written)) torn_ = true;
    if (!failing_) failureUntold_ = true;
    failing_ = true;
}

}  // namespace molt
