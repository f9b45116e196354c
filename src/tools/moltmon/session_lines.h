// moltmon's output. SessionLines gives the lines the session window would
// hold: characters go into an 80-cell output line, Ctrl-Z becomes a blank, a
// CR ends the line lazily (the next character or CR commits it), and text
// wraps at 80 columns. Each committed line is written with its trailing
// blanks stripped and an LF; an all-blank line, an empty row of the window,
// is written as an empty line. Given the terminal's glyphs, each cell is
// written as what the screen shows for it, so no byte from the radio (an
// ESC, an 8-bit control, an LF inside a line) reaches the terminal as a
// control; without them, cells are written unchanged, as the log writes them.
// RawBytes writes what emitChar received.
#pragma once
#include <cstddef>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/format/byte_words.h"
#include "common/format/char_sink.h"
#include "common/platform/linux_cp437.h"

namespace moltmon {

class ByteOut {
public:
    virtual ~ByteOut() = default;
    virtual void write(const uint8_t* bytes, size_t count) = 0;
    // The bytes and an LF after them.
    virtual void writeLine(const uint8_t* bytes, size_t count) {
        static constexpr uint8_t kLF = '\n';
        write(bytes, count);
        write(&kLF, 1);
    }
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
    void emitChars(const uint8_t* text, size_t count) override { out_.write(text, count); }

private:
    ByteOut& out_;
};

class SessionLines : public molt::CharSink {
public:
    static constexpr int kCells = 80;

    explicit SessionLines(ByteOut& out, const molt::Cp437Text* glyphs = nullptr)
        : out_(out), glyphs_(glyphs), asciiAsItIs_(glyphs == nullptr || glyphs->keepsAscii()) {
        std::memset(line_, ' ', sizeof line_);
    }

    void emitChar(uint8_t c) override { take(c); }
    // What take() does, a piece of the run at a time: a whole line of
    // printable ASCII at the start of the output line goes out as it lies;
    // otherwise each piece of plain characters ends at the end of the line or
    // before a CR or a Ctrl-Z (which go through take()), and is copied whole.
    void emitChars(const uint8_t* text, size_t count) override {
        size_t i = 0;
        while (i < count) {
            const uint8_t c = text[i];
            // What the character would do first: end the line left pending.
            if (column_ == kCells && c != kCR) commitLine();
            if (column_ == 0 && asciiAsItIs_) {
                const size_t taken = wholeLine(text + i, count - i);
                i += taken;
                if (taken != 0) continue;
            }
            if (c == kCR || c == kCtrlZ || column_ == kCells) {
                take(c);
                ++i;
                continue;
            }
            const size_t room = static_cast<size_t>(kCells - column_);
            const size_t most = count - i < room ? count - i : room;
            const size_t n = 1 + plainRun(text + i + 1, most - 1);
            uint8_t* piece = line_ + column_;
            std::memcpy(piece, text + i, n);
            size_t shown = n;
            while (shown != 0 && piece[shown - 1] == ' ') --shown;
            if (shown != 0) end_ = column_ + static_cast<int>(shown);
            column_ += static_cast<int>(n);
            i += n;
        }
    }

    // The output line still open at the end of the input is written too.
    void finish() {
        if (column_ != 0) commitLine();
    }

private:
    static constexpr uint8_t kCR = 0x0D;
    static constexpr uint8_t kCtrlZ = 0x1A;

    void take(uint8_t c) {
        if (c == kCR)
            endLine();
        else
            putChar(c);
    }
    void putChar(uint8_t c) {
        if (c == kCtrlZ) c = ' ';
        if (column_ == kCells) commitLine();
        line_[column_++] = c;
        if (c != ' ') end_ = column_;
    }
    // The cells past the column are blank already.
    void endLine() {
        if (column_ == 0 || column_ == kCells)
            commitLine();
        else
            column_ = kCells;
    }
    void commitLine() {
        if (lineWritten_) {
            lineWritten_ = false;
            column_ = 0;
            return;
        }
        if (glyphs_ != nullptr && !(glyphs_->keepsAscii() && printableAscii(line_, end_))) {
            size_t length = 0;
            for (int i = 0; i < end_; ++i) length += glyphs_->put(line_[i], shown_ + length);
            shown_[length] = '\n';
            out_.write(shown_, length + 1);
        } else {
            line_[end_] = '\n';
            out_.write(line_, static_cast<size_t>(end_) + 1);
        }
        std::memset(line_, ' ', static_cast<size_t>(end_) + 1);
        column_ = 0;
        end_ = 0;
    }

    // At the start of the output line: a run of 1 to 80 cells of printable
    // ASCII ended by a CR is the whole line, and is written from where it
    // lies, its trailing blanks stripped. The CR leaves the line ended but
    // pending, as endLine() does, except that it is written already. Returns
    // the bytes taken, 0 for any other run (the cells go through line_).
    size_t wholeLine(const uint8_t* text, size_t count) {
        const size_t most = count < kCells + 1 ? count : kCells + 1;
        const size_t n = molt::words::printableRun(text, most);
        if (n == 0 || n == most || text[n] != kCR) return 0;
        size_t shown = n;
        while (shown != 0 && text[shown - 1] == ' ') --shown;
        out_.writeLine(text, shown);
        // A CR after the 80th cell ends the line the cells filled.
        if (n < static_cast<size_t>(kCells)) {
            column_ = kCells;
            lineWritten_ = true;
        }
        return n + 1;
    }

    // How many of the first `most` bytes come before a CR or a Ctrl-Z.
    // Sixteen at a time, so that an LF or any other byte among them costs
    // nothing (text of every byte value has one in most words).
    static size_t plainRun(const uint8_t* text, size_t most) {
        size_t n = 0;
#if defined(__SSE2__)
        const __m128i cr = _mm_set1_epi8(kCR), ctrlZ = _mm_set1_epi8(kCtrlZ);
        auto stops = [&](size_t at) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
            return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, ctrlZ))));
        };
        if (most >= 16) {
            for (; n + 16 <= most; n += 16)
                if (const unsigned m = stops(n); m != 0) return n + static_cast<size_t>(std::countr_zero(m));
            if (n == most) return n;
            // The last sixteen overlap bytes known to be plain already.
            const unsigned m = stops(most - 16);
            return m != 0 ? most - 16 + static_cast<size_t>(std::countr_zero(m)) : most;
        }
#endif
        while (n < most && text[n] != kCR && text[n] != kCtrlZ) ++n;
        return n;
    }
    static bool printableAscii(const uint8_t* cells, int count) {
        const size_t total = static_cast<size_t>(count);
        return molt::words::printableRun(cells, total) == total;
    }

    ByteOut& out_;
    const molt::Cp437Text* glyphs_;
    uint8_t line_[kCells + 1];  // and room for the LF
    uint8_t shown_[kCells * molt::Cp437Text::kMostBytes + 1];
    const bool asciiAsItIs_;  // printable ASCII is written as it is
    int column_ = 0;
    int end_ = 0;  // just past the last cell that is not blank
    bool lineWritten_ = false;  // the line pending at column kCells went out whole
};

}  // namespace moltmon
