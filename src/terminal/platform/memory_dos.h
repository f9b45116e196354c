// Files, messages, date and time in memory, for tests.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "terminal/platform/dos.h"

namespace molt {

class MemoryDos : public Dos {
public:
    void printMessage(std::string_view text) override { printed.append(text); }
    void printError(std::string_view text) override { errors.append(text); }

    int openFile(const char* name, OpenMode mode) override {
        auto it = files.find(name);
        if (it == files.end()) return failWith("No such file or directory");
        if (auto refused = refusedAs.find(name); refused != refusedAs.end()) return failWith(refused->second);
        if (mode != OpenMode::ReadOnly && readOnly.count(name)) return failWith("Permission denied");
        if (mode != OpenMode::Append && writeOnly.count(name)) return failWith("Permission denied");
        return openHandle(name, mode);
    }
    int createFile(const char* name) override {
        if (!canCreate) return failWith("Permission denied");
        if (files.count(name)) return failWith("File exists");
        files[name];
        return openHandle(name, OpenMode::Append);
    }
    int readFile(int handle, uint8_t* buffer, int count) override {
        Open* f = find(handle);
        if (!f) return failWith("Bad file descriptor");
        if (f->mode == OpenMode::Append) return failWith("Bad file descriptor");  // opened write-only
        const std::vector<uint8_t>& data = files[f->name];
        int n = 0;
        while (n < count && f->position < data.size()) buffer[n++] = data[f->position++];
        return n;
    }
    int writeFile(int handle, const uint8_t* data, int count) override {
        Open* f = find(handle);
        if (!f || f->mode == OpenMode::ReadOnly || failWrites) return -1;
        std::vector<uint8_t>& file = files[f->name];
        if (f->mode == OpenMode::Append) f->position = file.size();
        int written = 0;
        for (; written < count; ++written) {
            if (f->position >= file.size()) {
                if (spaceLeft == 0) break;
                if (spaceLeft > 0) --spaceLeft;
                file.push_back(data[written]);
            } else {
                file[f->position] = data[written];
            }
            ++f->position;
        }
        return written > 0 || count == 0 ? written : -1;
    }
    bool truncateTail(int handle, int count) override {
        Open* f = find(handle);
        if (!f || failTruncate || count < 0 || static_cast<size_t>(count) > f->position) return false;
        std::vector<uint8_t>& file = files[f->name];
        f->position -= static_cast<size_t>(count);
        if (spaceLeft >= 0) spaceLeft += static_cast<long>(file.size() - f->position);
        file.resize(f->position);
        return true;
    }
    long seekToEnd(int handle) override {
        Open* f = find(handle);
        if (!f) return -1;
        f->position = files[f->name].size();
        return static_cast<long>(f->position);
    }
    int closeFile(int handle) override {
        const bool known = open.erase(handle) != 0;
        return known ? 0 : -1;
    }
    const char* fileFailure() const override { return failure; }
    bool fileWasMissing() const override { return std::string_view(failure) == "No such file or directory"; }
    DosDate getDate() override { return date; }
    DosTime getTime() override { return time; }

    std::string contents(const std::string& name) const {
        auto it = files.find(name);
        return it == files.end() ? std::string() : std::string(it->second.begin(), it->second.end());
    }

    std::map<std::string, std::vector<uint8_t>> files;
    std::map<std::string, bool> readOnly;
    std::map<std::string, bool> writeOnly;  // may be appended to, never read
    std::map<std::string, const char*> refusedAs;  // what a FIFO or a link is refused with
    long spaceLeft = -1;                    // bytes the disk still holds; -1 no limit
    bool failTruncate = false;
    bool canCreate = true;
    bool failWrites = false;
    std::string printed;
    std::string errors;  // what went to standard error
    const char* failure = "";
    DosDate date{2024, 3, 9};
    DosTime time{14, 5, 7, 0};

private:
    int failWith(const char* phrase) {
        failure = phrase;
        return -1;
    }
    struct Open {
        std::string name;
        OpenMode mode;
        size_t position = 0;
    };
    int openHandle(const char* name, OpenMode mode) {
        const int h = nextHandle++;
        open[h] = Open{name, mode, 0};
        return h;
    }
    Open* find(int handle) {
        auto it = open.find(handle);
        return it == open.end() ? nullptr : &it->second;
    }
    std::map<int, Open> open;
    int nextHandle = 5;
};

}  // namespace molt
