// The operating-system services on Linux: messages on standard output,
// files in the current directory, the local date and time.
#pragma once
#include "terminal/platform/dos.h"
#include "common/platform/linux_local_second.h"
#include "common/platform/regular_file.h"

namespace molt {

class LinuxDos : public Dos {
public:
    void printMessage(std::string_view text) override;
    void printError(std::string_view text) override;
    int openFile(const char* name, OpenMode mode) override;
    int createFile(const char* name) override;
    int readFile(int handle, uint8_t* buffer, int count) override;
    int writeFile(int handle, const uint8_t* data, int count) override;
    bool truncateTail(int handle, int count) override;
    long seekToEnd(int handle) override;
    int closeFile(int handle) override;
    const char* fileFailure() const override { return failure_.text; }
    bool fileWasMissing() const override { return missing_; }
    DosDate getDate() override;
    DosTime getTime() override;

private:
    int openForWriting(const char* name, int flags);

    FileCause failure_;
    bool missing_ = false;
    LocalSecond local_;
};

}  // namespace molt
