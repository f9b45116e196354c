// The text a far station sends in the received-text measurement: numbered
// lines of 30 to 79 characters ended by CR, as a message board lists them.
// Deterministic, so the terminal and the `cat` baseline get the same bytes.
// TextRing holds the first 64 KiB of it, made once and then handed out over
// and over, so that delivering text costs the switch no more than a copy.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace molt::bench {

class TextStream {
public:
    // Fills `out` with the next `count` bytes of the stream.
    void fill(uint8_t* out, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            if (at_ == length_) nextLine();
            out[i] = static_cast<uint8_t>(line_[at_++]);
        }
    }

private:
    void nextLine() {
        static constexpr char kWords[] =
            "The quick brown fox jumps over the lazy dog while the net control station "
            "reads the bulletin list for the evening, slowly and clearly";
        const int width = 30 + static_cast<int>((number_ * 37) % 50);  // 30 to 79
        int n = std::snprintf(line_, sizeof line_, "%07u ", static_cast<unsigned>(number_ % 10000000));
        const size_t words = sizeof kWords - 1;
        size_t from = (number_ * 13) % words;
        while (n < width) {
            line_[n++] = kWords[from];
            from = (from + 1) % words;
        }
        line_[n++] = '\r';
        length_ = static_cast<size_t>(n);
        at_ = 0;
        ++number_;
    }

    char line_[96] = {};
    size_t length_ = 0;
    size_t at_ = 0;
    uint32_t number_ = 0;
};

class TextRing {
public:
    static constexpr size_t kSize = 64 * 1024;

    TextRing() {
        TextStream stream;
        stream.fill(ring_, kSize);
    }
    void fill(uint8_t* out, size_t count) {
        while (count > 0) {
            const size_t n = count < kSize - at_ ? count : kSize - at_;
            std::memcpy(out, ring_ + at_, n);
            out += n;
            count -= n;
            at_ = (at_ + n) % kSize;
        }
    }

private:
    uint8_t ring_[kSize];
    size_t at_ = 0;
};

}  // namespace molt::bench
