// moltmon's output. SessionLines gives the lines the session window would
// hold: characters go into an 80-cell output line, Ctrl-Z becomes a blank, a
// CR ends the line lazily (the next character or CR commits it), and text
// wraps at 80 columns. Each committed line is written with its trailing
// blanks stripped and an LF; an all-blank line, an empty row of the window,
// is written as an empty line. Cells are written unchanged, as the log writes
// them, so an LF that a frame put into a line also breaks the text line.
// RawBytes writes what emitChar received.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "format/char_sink.h"

namespace moltmon {

class ByteOut {
public:
    virtual ~ByteOut() = default;
    virtual void write(const uint8_t* bytes, size_t count) = 0;
};

// Buffered writes to a stdio stream, a block at a time.
class FileOut : public ByteOut {
public:
    explicit FileOut(std::FILE* file) : file_(file) {}
    ~FileOut() override { flush(); }
    void write(const uint8_t* bytes, size_t count) override {
        if (count > sizeof buffer_ - used_) flush();
        if (count > sizeof buffer_) {
            std::fwrite(bytes, 1, count, file_);
            return;
        }
        std::memcpy(buffer_ + used_, bytes, count);
        used_ += count;
    }
    void flush() {
        if (used_ != 0) std::fwrite(buffer_, 1, used_, file_);
        used_ = 0;
        std::fflush(file_);
    }
    bool failed() const { return std::ferror(file_) != 0; }

private:
    std::FILE* file_;
    uint8_t buffer_[1 << 16];
    size_t used_ = 0;
};

class RawBytes : public molt::CharSink {
public:
    explicit RawBytes(ByteOut& out) : out_(out) {}
    void emitChar(uint8_t c) override { out_.write(&c, 1); }

private:
    ByteOut& out_;
};

class SessionLines : public molt::CharSink {
public:
    static constexpr int kCells = 80;

    explicit SessionLines(ByteOut& out) : out_(out) { std::memset(line_, ' ', sizeof line_); }

    void emitChar(uint8_t c) override {
        if (c == kCR)
            endLine();
        else
            putChar(c);
    }

    // The output line still open at the end of the input is written too.
    void finish() {
        if (column_ != 0) commitLine();
    }

private:
    static constexpr uint8_t kCR = 0x0D;
    static constexpr uint8_t kCtrlZ = 0x1A;

    void putChar(uint8_t c) {
        if (c == kCtrlZ) c = ' ';
        if (column_ == kCells) commitLine();
        line_[column_++] = c;
    }
    void endLine() {
        if (column_ == 0 || column_ == kCells) {
            commitLine();
            return;
        }
        while (column_ < kCells) line_[column_++] = ' ';
    }
    void commitLine() {
        int end = kCells;
        while (end > 0 && line_[end - 1] == ' ') --end;
        line_[end] = '\n';
        out_.write(line_, static_cast<size_t>(end) + 1);
        std::memset(line_, ' ', sizeof line_);
        column_ = 0;
    }

    ByteOut& out_;
    uint8_t line_[kCells + 1];  // and room for the LF
    int column_ = 0;
};

}  // namespace moltmon
