// The log file: an append-only copy of the session. Each run adds a start
// stamp; committed lines are added while logging is on; raw records from the
// switch always are. Entries end in CR LF; raw records are 200 bytes as they
// came.
#pragma once
#include <cstdint>

#include "terminal/platform/dos.h"

namespace molt {

constexpr int kLogNameLength = 12;  // "MOLTLOG.XXX" and its NUL
constexpr int kRawRecordLength = 200;

class LogFile {
public:
    explicit LogFile(Dos& dos) : dos_(dos) {}

    void setName(const char name[kLogNameLength]);
    const char* name() const { return name_; }
    // Opens (or creates) the file for appending and writes the start stamp.
    // False when the file could be neither opened nor created.
    bool openLogFile(const uint8_t dateTime[18]);
    // The two halves of that: the file first, before the terminal is taken
    // (only a regular file, never through a link; the cause of a refusal is
    // failure()), the stamp once the screen's clock is read.
    bool open();
    // Why the last open() failed, as a phrase to follow the file's name.
    const char* failure() const { return failure_; }
    void writeStartStamp(const uint8_t dateTime[18]);
    void logOutputLine(const uint8_t line[80]);
    void writeLogRecord(const uint8_t block[kRawRecordLength]);
    void closeLogFile();
    // The end of a run: the line still being built is logged as a committed
    // one would be (when logging is on), so the session's newest text is not
    // lost, then the file is closed.
    void closeLogFileAfterLine(const uint8_t outputLine[80], bool loggingOn);

    bool isOpen() const { return handle_ >= 0; }
    // True once after the first write of a failing stretch (a full disk, a
    // file-size limit): what failed is lost, and the operator is to be told.
    // Writes go on being tried; one that succeeds ends the stretch, so a
    // later failure is told again.
    bool takeWriteFailure();

private:
    // One entry in one write; one that stops part-way (a full disk) is
    // taken back, so the file always ends at the end of an entry.
    void write(const uint8_t* data, int count);
    // Text of at most 80 bytes and its CR LF.
    void writeEntry(const uint8_t* text, int count);

    Dos& dos_;
    char name_[kLogNameLength] = "MOLTLOG.XXX";
    int handle_ = -1;
    bool failing_ = false;
    bool failureUntold_ = false;
    bool torn_ = false;  // the file ends in part of an entry
    char failure_[96] = {};
    uint8_t entry_[80 + 2] = {};  // a text line and its CR LF
};

}  // namespace molt
