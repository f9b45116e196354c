// Platform stand-ins for measuring the terminal's own code without a real
// terminal or disk: a video that discards, a video that keeps the Linux cell
// model (what the real video does before the painter sees it), a Dos whose files
// swallow every write, and a clock that stands still.
#pragma once
#include <cstdint>

#include "terminal/platform/dos.h"
#include "terminal/platform/linux_cell_screen.h"
#include "common/platform/tick_counter.h"
#include "terminal/platform/video.h"

namespace molt::bench {

class NullVideo : public Video {
public:
    void setCursor(uint8_t, uint8_t) override {}
    void writeCell(uint8_t character, uint8_t) override { written += character; }
    void writeCells(uint8_t, uint8_t, const uint8_t* characters, uint8_t count, uint8_t) override {
        for (uint8_t i = 0; i < count; ++i) written += characters[i];
    }
    void scrollUp(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) override { ++scrolls; }
    void teletype(uint8_t) override {}
    uint64_t written = 0;
    uint64_t scrolls = 0;
};

class CellVideo : public Video {
public:
    void setCursor(uint8_t row, uint8_t column) override { screen.setCursor(row, column); }
    void writeCell(uint8_t character, uint8_t attribute) override { screen.writeCell(character, attribute); }
    void writeCells(uint8_t row, uint8_t column, const uint8_t* characters, uint8_t count,
                    uint8_t attribute) override {
        screen.writeCells(row, column, characters, count, attribute);
    }
    void scrollUp(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint8_t lines,
                  uint8_t fill) override {
        screen.scrollUp(top, left, bottom, right, lines, fill);
    }
    void teletype(uint8_t character) override { screen.teletype(character); }
    void present() override { screen.clearChanges(); }
    CellScreen screen;
};

// Every file opens; writes are counted and dropped.
class DiscardDos : public Dos {
public:
    void printMessage(std::string_view) override {}
    void printError(std::string_view) override {}
    int openFile(const char*, OpenMode) override { return 3; }
    int createFile(const char*) override { return 3; }
    int readFile(int, uint8_t*, int) override { return 0; }
    int writeFile(int, const uint8_t* data, int count) override {
        bytesWritten += static_cast<uint64_t>(count);
        if (count > 0) lastByte = data[count - 1];
        return count;
    }
    bool truncateTail(int, int) override { return true; }
    long seekToEnd(int) override { return 0; }
    int closeFile(int) override { return 0; }
    const char* fileFailure() const override { return ""; }
    bool fileWasMissing() const override { return false; }
    DosDate getDate() override { return {2026, 12, 21}; }
    DosTime getTime() override { return {12, 0, 0, 0}; }
    uint64_t bytesWritten = 0;
    uint8_t lastByte = 0;
};

class FixedTicks : public TickCounter {
public:
    uint32_t ticksSinceMidnight() override { return 14u << 16; }
};

}  // namespace molt::bench
