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
    // At least `count` bytes of room after what is written, for a writer
    // that stores whole blocks there (more than it keeps) and then keeps the
    // first `kept` with wrote(kept); the room lasts until the next call. Null
    // where there is none: the writer then hands its bytes to write().
    virtual uint8_t* room(size_t count) {
        static_cast<void>(count);
        return nullptr;
    }
    virtual void wrote(size_t kept) { static_cast<void>(kept); }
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
        : out_(out), asciiAsItIs_(glyphs == nullptr || glyphs->keepsAscii()) {
        for (int c = 0; c < 256; ++c) {
            uint8_t bytes[4] = {static_cast<uint8_t>(c), 0, 0, 1};
            if (glyphs != nullptr) bytes[3] = static_cast<uint8_t>(glyphs->put(static_cast<uint8_t>(c), bytes));
            if (c == kCtrlZ) bytes[0] = ' ', bytes[3] = 1;
            std::memcpy(&shown_[c], bytes, sizeof bytes);
        }
    }

    void emitChar(uint8_t c) override { emitChars(&c, 1); }
    // A line at a time: the cells up to the next CR or the end of the line
    // are found sixteen at a time, and a line that lies whole in the run is
    // written from where it lies; only the cells of a line the run leaves
    // open are kept.
    void emitChars(const uint8_t* text, size_t count) override {
        // The output's room is taken once for what a piece of the run can
        // give, and what its lines filled kept at once.
        while (count != 0) {
            const size_t piece = count < kMostAtOnce ? count : kMostAtOnce;
            window_ = out_.room((piece + kCells) * (molt::Cp437Text::kMostBytes + 1) + kLineRoom);
            filled_ = 0;
            take(text, piece);
            if (window_ != nullptr && filled_ != 0) out_.wrote(filled_);
            window_ = nullptr;
            text += piece;
            count -= piece;
        }
    }

    // The output line still open at the end of the input is written too.
    void finish() {
        if (column_ != 0) {
            window_ = out_.room(kLineRoom);
            filled_ = 0;
            writeLine(line_, static_cast<size_t>(column_));
            if (window_ != nullptr) out_.wrote(filled_);
            window_ = nullptr;
        }
        column_ = 0;
        pending_ = false;
    }

private:
    void take(const uint8_t* text, size_t count) {
        const uint8_t* p = text;
        const uint8_t* const end = text + count;
        if (p == end) return;
        if (pending_) {
            pending_ = false;
            if (*p == kCR) ++p;
        }
        while (p != end) {
            const size_t room = static_cast<size_t>(kCells - column_);
            const size_t left = static_cast<size_t>(end - p);
            const size_t take = left < room ? left : room;
            const size_t n = cellsBeforeCR(p, take);
            const bool byCR = n < take;
            if (!byCR && take < room) {
                // The run ends inside the line: its cells wait for the rest.
                std::memcpy(line_ + column_, p, n);
                column_ += static_cast<int>(n);
                return;
            }
            const bool emptyLine = byCR && column_ == 0 && n == 0;
            if (column_ == 0) {
                writeLine(p, n);
            } else {
                std::memcpy(line_ + column_, p, n);
                writeLine(line_, static_cast<size_t>(column_) + n);
            }
            column_ = 0;
            p += n + (byCR ? 1 : 0);
            // A line ended by a CR or by its 80th cell is written; a CR right
            // after it ends nothing more (the window's cursor waits at the
            // end of the line), while one on an empty line is a line.
            if (emptyLine) continue;
            if (p == end) {
                pending_ = true;
                return;
            }
            if (*p == kCR) ++p;
        }
    }

    static constexpr uint8_t kCR = 0x0D;
    static constexpr uint8_t kCtrlZ = 0x1A;
    // The most of a run given room at once.
    static constexpr size_t kMostAtOnce = 4096;
    // A line's bytes at most, with an LF and room for whole stores.
    static constexpr size_t kLineRoom = kCells * molt::Cp437Text::kMostBytes + 1 + 16;

    // The cells, their trailing blanks (Ctrl-Z included) stripped, each as
    // shown_ gives it, and an LF.
    void writeLine(const uint8_t* cells, size_t count) {
        while (count != 0 && (cells[count - 1] == ' ' || cells[count - 1] == kCtrlZ)) --count;
        uint8_t* const start = window_ != nullptr ? window_ + filled_ : spare_;
        uint8_t* to = start;
        size_t i = 0;
#if defined(__SSE2__)
        if (asciiAsItIs_) {
            // Sixteen cells of printable ASCII (most text) are their own bytes.
            const __m128i blank = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7F);
            for (; i + 16 <= count; i += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + i));
                if (_mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(v, blank), _mm_cmpeq_epi8(v, del))) == 0) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
                    to += 16;
                    continue;
                }
                to = shownCells(cells + i, 16, to);
            }
            if (i < count && count >= 16) {
                // The last sixteen cells, when printable, overlap cells that
                // were then their own bytes too, the last ones stored.
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + count - 16));
                if (_mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(v, blank), _mm_cmpeq_epi8(v, del))) == 0) {
                    const size_t overlap = i - (count - 16);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(to - overlap), v);
                    to += 16 - overlap;
                    i = count;
                }
            }
        }
#endif
        to = shownCells(cells + i, count - i, to);
        *to++ = '\n';
        const size_t length = static_cast<size_t>(to - start);
        if (window_ != nullptr)
            filled_ += length;
        else
            out_.write(spare_, length);
    }
    // Each cell's bytes stored whole, four at a time, and the position moved
    // on by their count: no branch on the cell.
    uint8_t* shownCells(const uint8_t* cells, size_t count, uint8_t* to) const {
        for (size_t i = 0; i < count; ++i) {
            const uint32_t bytes = shown_[cells[i]];
            std::memcpy(to, &bytes, sizeof bytes);
            to += bytes >> 24;
        }
        return to;
    }

    // How many of the first `most` (at most kCells) bytes come before a CR.
    // Sixteen at a time, so that an LF or any other byte among them costs
    // nothing (text of every byte value has one in most words).
    static size_t cellsBeforeCR(const uint8_t* text, size_t most) {
        size_t n = 0;
#if defined(__SSE2__)
        const __m128i cr = _mm_set1_epi8(kCR);
        auto stops = [&](size_t at) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
            return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
        };
        if (most >= 16) {
            for (; n + 16 <= most; n += 16)
                if (const unsigned m = stops(n); m != 0) return n + static_cast<size_t>(std::countr_zero(m));
            if (n == most) return n;
            // The last sixteen overlap bytes known to come before any CR.
            const unsigned m = stops(most - 16);
            return m != 0 ? most - 16 + static_cast<size_t>(std::countr_zero(m)) : most;
        }
#endif
        while (n < most && text[n] != kCR) ++n;
        return n;
    }

    ByteOut& out_;
    // The bytes that show each cell (1 to 3, the count in the top byte);
    // a Ctrl-Z shows as a blank.
    uint32_t shown_[256];
    const bool asciiAsItIs_;  // printable ASCII is shown as it is
    uint8_t line_[kCells];    // the cells of the line a run left open
    uint8_t spare_[kLineRoom];
    // The output's room while a run is taken (null: each line is written),
    // and how much of it the lines have filled.
    uint8_t* window_ = nullptr;
    size_t filled_ = 0;
    int column_ = 0;          // cells in line_
    // A line has just been ended and written: a CR that comes next ends
    // nothing more.
    bool pending_ = false;
};

}  // namespace moltmon
