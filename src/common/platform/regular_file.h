// Reading a file the operator named: only a regular file, and never more of
// it than the reader can use. A name that points at a folder, a FIFO, a
// device or a socket is refused at once: a FIFO would hold the start until a
// writer came, /dev/zero would fill memory, a terminal would become ours.
// Every refusal comes with its cause as a phrase that can follow the file's
// name: the system's own ("No such file or directory") or one of ours ("Is a
// directory, not a regular file", "Is larger than 4096 bytes").
#pragma once
#include <cstddef>
#include <string>
#include <sys/types.h>

namespace molt {

constexpr size_t kFileCauseSize = 96;

struct FileCause {
    char text[kFileCauseSize] = {};

    void set(const char* phrase);
    void setSystem(int error);  // the system's text for an errno
    bool empty() const { return text[0] == '\0'; }
};

// The phrase for a file that is not a regular one, from its st_mode; null
// for a regular file.
const char* notRegularCause(mode_t mode);

// Opens `path` read-only without blocking (O_NONBLOCK, so a FIFO opens at
// once and is then refused), without taking a terminal (O_NOCTTY), closed
// on exec. The descriptor when it is a regular file; else -1 and the cause.
// `mode`, when given, gets the file's st_mode, as the open file has it.
int openRegularFile(const char* path, FileCause& cause, mode_t* mode = nullptr);

// The whole of a regular file of at most `maxBytes` into `contents`; false
// with the cause when it cannot be opened or read, is not a regular file or
// is larger. Reads at most maxBytes + 1 bytes whatever the file claims.
bool readRegularFile(const char* path, size_t maxBytes, std::string& contents, FileCause& cause,
                     mode_t* mode = nullptr);

}  // namespace molt
