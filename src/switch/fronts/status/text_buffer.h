// A fixed buffer that text is written into, which remembers that something
// did not fit rather than growing: what a writer of status or of a page
// answer fills, with JSON's string escaping.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kvx::status {

// The UTF-8 of each code page 437 glyph, made once from the glyph table,
// for bytes from the radio.
class GlyphTable {
public:
    GlyphTable();
    const char* utf8(uint8_t cell) const { return entries_[cell].bytes; }

private:
    struct Entry {
        char bytes[4];
    };
    Entry entries_[256];
};

class TextBuffer {
public:
    TextBuffer(char* bytes, size_t capacity) : bytes_(bytes), capacity_(capacity) {}

    [[gnu::format(printf, 2, 3)]] void add(const char* format, ...);
    void raw(const char* text, size_t length);
    void raw(const char* text);
    // A JSON string, quotes included, of text the switch holds: control
    // bytes as \u escapes, bytes above 0x7F as '?', and < > & escaped so
    // that the string can never close a script element it is put in.
    void jsonString(const char* text);
    // A JSON string of bytes from the radio, each as its glyph, escaped
    // like the above.
    void jsonCells(const uint8_t* cells, size_t count, const GlyphTable& glyphs);

    void clear() { size_ = 0, overflowed_ = false; }
    size_t size() const { return size_; }
    const char* data() const { return bytes_; }
    bool overflowed() const { return overflowed_; }

private:
    void put(char c);
    void escaped(char c);

    char* bytes_;
    size_t capacity_;
    size_t size_ = 0;
    bool overflowed_ = false;
};

}  // namespace kvx::status
