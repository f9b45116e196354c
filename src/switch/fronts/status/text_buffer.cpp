// Writing into a fixed buffer, and the glyphs in UTF-8.
#include "switch/fronts/status/text_buffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/platform/linux_cp437.h"

namespace kvx::status {

GlyphTable::GlyphTable() {
    for (int i = 0; i < 256; ++i) {
        const uint32_t c = static_cast<uint32_t>(molt::cp437Glyph(static_cast<uint8_t>(i)));
        char* b = entries_[i].bytes;
        if (c < 0x80) {
            b[0] = static_cast<char>(c);
            b[1] = '\0';
        } else if (c < 0x800) {
            b[0] = static_cast<char>(0xC0 | (c >> 6));
            b[1] = static_cast<char>(0x80 | (c & 0x3F));
            b[2] = '\0';
        } else {
            b[0] = static_cast<char>(0xE0 | (c >> 12));
            b[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            b[2] = static_cast<char>(0x80 | (c & 0x3F));
            b[3] = '\0';
        }
    }
}

void TextBuffer::put(char c) {
    if (size_ < capacity_)
        bytes_[size_++] = c;
    else
        overflowed_ = true;
}

void TextBuffer::raw(const char* text, size_t length) {
    if (length > capacity_ - size_) {
        overflowed_ = true;
        length = capacity_ - size_;
    }
    std::memcpy(bytes_ + size_, text, length);
    size_ += length;
}

void TextBuffer::raw(const char* text) { raw(text, std::strlen(text)); }

void TextBuffer::add(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const size_t room = capacity_ - size_;
    const int n = std::vsnprintf(bytes_ + size_, room, format, args);
    va_end(args);
    if (n < 0) return;
    if (static_cast<size_t>(n) >= room) {
        // vsnprintf always ends in a NUL: a line that only just fits is
        // taken as not fitting, which costs one byte of the buffer.
        overflowed_ = true;
        size_ += room != 0 ? room - 1 : 0;
        return;
    }
    size_ += static_cast<size_t>(n);
}

void TextBuffer::escaped(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
        put('\\');
        put(c);
    } else if (u < 0x20 || c == '<' || c == '>' || c == '&' || u == 0x7F) {
        char e[7];
        std::snprintf(e, sizeof e, "\\u%04x", u);
        raw(e, 6);
    } else {
        put(c);
    }
}

void TextBuffer::jsonString(const char* text) {
    put('"');
    for (const char* p = text; *p != '\0'; ++p) escaped(static_cast<unsigned char>(*p) >= 0x80 ? '?' : *p);
    put('"');
}

void TextBuffer::jsonCells(const uint8_t* cells, size_t count, const GlyphTable& glyphs) {
    put('"');
    for (size_t i = 0; i < count; ++i) {
        const char* g = glyphs.utf8(cells[i]);
        if (g[1] == '\0')
            escaped(g[0]);  // ASCII: the glyph table gives none below 0x20
        else
            raw(g);
    }
    put('"');
}

}  // namespace kvx::status
