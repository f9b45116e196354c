// Text captures: one frame (or one MonitorRecord) per line as hexadecimal
// digits, blanks between them allowed. Empty lines and lines starting with
// "#" are passed over. The text can come a piece at a time, as a stream
// delivers it: each line is read once its LF is in.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tools/moltmon/capture.h"

namespace moltmon {

class HexReader {
public:
    // Far more than the longest record written out with blanks between its
    // bytes (340 bytes, three characters each): a longer line is no frame,
    // and it is skipped without being held, so an input without line ends
    // (/dev/zero) takes no more memory than this.
    static constexpr size_t kLongestLine = 4096;

    explicit HexReader(CaptureHandler& handler) : handler_(handler) {
        partial_.reserve(kLongestLine);
        bytes_.reserve(kLongestLine / 2);
    }

    // A whole text in memory.
    void read(const uint8_t* data, size_t size) {
        feed(data, size);
        finish();
    }
    // A piece of the text; a line cut off at its end waits for the next piece.
    void feed(const uint8_t* data, size_t size) {
        size_t start = 0;
        while (start < size) {
            const void* lf = std::memchr(data + start, '\n', size - start);
            const size_t end = lf != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - data) : size;
            if (overlong_ || partial_.size() + (end - start) > kLongestLine) {
                overlong_ = true;
                partial_.clear();
            } else if (end == size || !partial_.empty()) {
                partial_.insert(partial_.end(), data + start, data + end);
            }
            if (end == size) return;
            if (overlong_)
                tooLong(++lineNumber_);
            else if (partial_.empty())
                line(data + start, end - start, ++lineNumber_);
            else
                line(partial_.data(), partial_.size(), ++lineNumber_);
            partial_.clear();
            overlong_ = false;
            start = end + 1;
        }
    }
    // The end of the text: a last line without its LF is read too.
    void finish() {
        if (overlong_) tooLong(++lineNumber_);
        else if (!partial_.empty()) line(partial_.data(), partial_.size(), ++lineNumber_);
        partial_.clear();
        overlong_ = false;
    }

private:
    static int digitValue(uint8_t c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    static bool isBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r'; }
    // A byte that is not printable ASCII is named by its value.
    static std::string describeByte(uint8_t c) {
        if (c >= 0x20 && c < 0x7F) return std::string("character '") + static_cast<char>(c) + "'";
        return "byte " + hexByteText(c);
    }

    void tooLong(size_t lineNumber) {
        handler_.skipped({"line", lineNumber},
                         "bad hex line: longer than " + std::to_string(kLongestLine) + " characters");
    }

    void line(const uint8_t* text, size_t length, size_t lineNumber) {
        if (length > kLongestLine) {
            tooLong(lineNumber);
            return;
        }
        size_t i = 0;
        while (i < length && isBlank(text[i])) ++i;
        if (i == length || text[i] == '#') return;
        bytes_.clear();
        int high = -1;
        for (; i < length; ++i) {
            if (isBlank(text[i])) continue;
            const int v = digitValue(text[i]);
            if (v < 0) {
                handler_.skipped({"line", lineNumber}, "bad hex line: " + describeByte(text[i]) + " in column " +
                                                           std::to_string(i + 1));
                return;
            }
            if (high < 0) {
                high = v;
            } else {
                bytes_.push_back(static_cast<uint8_t>(high << 4 | v));
                high = -1;
            }
        }
        if (high >= 0) {
            handler_.skipped({"line", lineNumber}, "bad hex line: odd number of digits");
            return;
        }
        CapturedFrame f;
        f.bytes = bytes_.data();
        f.length = bytes_.size();
        handler_.frame(f, {"line", lineNumber});
    }

    CaptureHandler& handler_;
    std::vector<uint8_t> bytes_;
    std::vector<uint8_t> partial_;  // a line begun in an earlier piece
    bool overlong_ = false;         // the line being read is past kLongestLine, and passed over
    size_t lineNumber_ = 0;
};

}  // namespace moltmon
