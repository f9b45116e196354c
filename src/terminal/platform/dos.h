// Operating-system services: messages, files, date and time.
// File calls return -1 on failure, as a handle-based file interface does.
#pragma once
#include <cstdint>
#include <string_view>

namespace molt {

struct DosDate {
    uint16_t year = 0;
    uint8_t month = 1;
    uint8_t day = 1;
};

struct DosTime {
    uint8_t hours = 0;
    uint8_t minutes = 0;
    uint8_t seconds = 0;
    uint8_t hundredths = 0;
};

enum class OpenMode {
    ReadOnly,
    ReadWrite,
    // Write-only, and every write goes to the end of the file. Nothing is
    // read, so a file the user may write but not read (a shared station's
    // group-writable log) opens too.
    Append,
};

class Dos {
public:
    virtual ~Dos() = default;
    // Writes the text to standard output as it stands, line ends included.
    virtual void printMessage(std::string_view text) = 0;
    // The same on standard error, for causes beyond the terminal's own words.
    virtual void printError(std::string_view text) = 0;
    // Opens only a regular file, and never waits (on a FIFO); a file opened
    // to be written to is never reached through a symbolic link.
    virtual int openFile(const char* name, OpenMode mode) = 0;
    // Creates a new file and opens it for appending. Fails when the file
    // exists already (a link included): what is there is never emptied.
    virtual int createFile(const char* name) = 0;
    virtual int readFile(int handle, uint8_t* buffer, int count) = 0;
    // Returns how many bytes were written: fewer than `count` when the disk
    // filled part-way, -1 when none were.
    virtual int writeFile(int handle, const uint8_t* data, int count) = 0;
    // Takes back the last `count` bytes written through the handle, so the
    // file ends where it did before a write that stopped part-way. False
    // when it could not.
    virtual bool truncateTail(int handle, int count) = 0;
    virtual long seekToEnd(int handle) = 0;
    virtual int closeFile(int handle) = 0;
    // Why the last openFile, createFile or readFile that failed did so, as a
    // phrase to follow the file's name ("No such file or directory").
    virtual const char* fileFailure() const = 0;
    // Whether that failure was that no file of that name exists.
    virtual bool fileWasMissing() const = 0;
    virtual DosDate getDate() = 0;
    virtual DosTime getTime() = 0;
};

}  // namespace molt
