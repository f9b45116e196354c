// A session log as the operator reads it: the file keeps the session's bytes
// as they were (code page 437, CR LF line ends, raw records of 200 bytes in
// between), and this turns them into text that is safe on a terminal. Each
// byte of a line becomes the glyph the terminal's screen shows for it, a
// CR LF ends the line, and a raw record (0xAA 0xAA where an entry begins)
// becomes a heading with its number and a hexadecimal dump. The log can
// come a piece at a time (a log that grows while it is followed): a line is
// shown as its bytes come, a record once all 200 are in.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "tools/moltmon/session_lines.h"
#include "common/platform/linux_cp437.h"

namespace moltlog {

class LogView {
public:
    static constexpr size_t kRecordSize = 200;
    static constexpr uint8_t kRecordMarker = 0xAA;

    LogView(moltmon::ByteOut& out, const molt::Cp437Text& glyphs) : out_(out), glyphs_(glyphs) {}

    void feed(const uint8_t* data, size_t size) {
        for (size_t i = 0; i < size; ++i) take(data[i]);
    }
    // The end of the log: an entry cut short is shown as far as it goes.
    void finish() {
        switch (state_) {
            case State::AtEntry: break;
            case State::Marker: glyph(kRecordMarker); newline(); break;
            case State::InLine: newline(); break;
            case State::AfterCr: glyph(kCr); newline(); break;
            case State::InRecord: showRecord(); break;
        }
        state_ = State::AtEntry;
    }

private:
    static constexpr uint8_t kCr = 0x0D;
    static constexpr uint8_t kLf = 0x0A;
    enum class State { AtEntry, Marker, InLine, AfterCr, InRecord };

    void take(uint8_t b) {
        switch (state_) {
            case State::AtEntry:
                if (b == kRecordMarker) {
                    state_ = State::Marker;
                    return;
                }
                state_ = State::InLine;
                inLine(b);
                return;
            case State::Marker:
                if (b == kRecordMarker) {
                    record_[0] = record_[1] = kRecordMarker;
                    recordLength_ = 2;
                    state_ = State::InRecord;
                    return;
                }
                glyph(kRecordMarker);
                state_ = State::InLine;
                inLine(b);
                return;
            case State::InLine: inLine(b); return;
            case State::AfterCr:
                if (b == kLf) {
                    newline();
                    state_ = State::AtEntry;
                    return;
                }
                // A CR alone is a character of the line, as the screen stored it.
                glyph(kCr);
                state_ = State::InLine;
                inLine(b);
                return;
            case State::InRecord:
                record_[recordLength_++] = b;
                if (recordLength_ == kRecordSize) {
                    showRecord();
                    state_ = State::AtEntry;
                }
                return;
        }
    }

    void inLine(uint8_t b) {
        if (b == kCr)
            state_ = State::AfterCr;
        else
            glyph(b);
    }

    void glyph(uint8_t b) {
        uint8_t bytes[molt::Cp437Text::kMostBytes];
        out_.write(bytes, glyphs_.put(b, bytes));
    }
    void newline() { text("\n"); }
    void text(const char* s) {
        size_t n = 0;
        while (s[n] != '\0') ++n;
        out_.write(reinterpret_cast<const uint8_t*>(s), n);
    }
    void hex(uint8_t b) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        const char digits[3] = {kDigits[b >> 4], kDigits[b & 0x0F], '\0'};
        text(digits);
    }

    // "raw record 3412:" (bytes 2 and 3, low byte first, as the session
    // window shows the number), then the bytes sixteen to a row up to the
    // last that is not zero; the zeros that fill the record are only named.
    void showRecord() {
        constexpr size_t kRow = 16;
        text("raw record ");
        if (recordLength_ >= 4) {
            hex(record_[3]);
            hex(record_[2]);
        }
        if (recordLength_ < kRecordSize) {
            text(" (cut short: ");
            decimal(recordLength_);
            text(" of 200 bytes)");
        }
        text(":\n");
        size_t used = recordLength_;
        while (used > 2 && record_[used - 1] == 0) --used;
        for (size_t row = 0; row < used; row += kRow) {
            text("  ");
            decimal3(row);
            text(" ");
            for (size_t i = row; i < row + kRow && i < used; ++i) {
                text(" ");
                hex(record_[i]);
            }
            newline();
        }
        if (used < recordLength_) {
            text("  bytes ");
            decimal(used);
            text(" to ");
            decimal(recordLength_ - 1);
            text(" are zero\n");
        }
        recordLength_ = 0;
    }
    void decimal(size_t v) {
        char s[24];
        std::snprintf(s, sizeof s, "%zu", v);
        text(s);
    }
    void decimal3(size_t v) {
        char s[24];
        std::snprintf(s, sizeof s, "%03zu", v);
        text(s);
    }

    moltmon::ByteOut& out_;
    const molt::Cp437Text& glyphs_;
    State state_ = State::AtEntry;
    uint8_t record_[kRecordSize] = {};
    size_t recordLength_ = 0;
};

}  // namespace moltlog
