// moltmon's text output holds the lines the session window would hold: the
// same bytes through SessionLines and through the terminal's own output
// primitives give the same lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/moltmon/session_lines.h"
#include "terminal/platform/memory_dos.h"
#include "terminal/platform/memory_video.h"
#include "terminal/screen/session_output.h"

namespace moltmon {
namespace {

// The text written: each write one line and its LF, or a line without it
// given to writeLine (an LF stored as a character stays inside). With
// `room`, lines are stored in room it gives (filled with a mark first, so
// that what the writer keeps must be what it stored), each wrote() one or
// more whole lines.
struct LineWrites : ByteOut {
    explicit LineWrites(bool giveRoom = false) : giveRoom_(giveRoom) {}
    void write(const uint8_t* bytes, size_t count) override {
        EXPECT_TRUE(count != 0 && bytes[count - 1] == '\n') << "a write that is not a whole line";
        text.append(reinterpret_cast<const char*>(bytes), count);
    }
    void writeLine(const uint8_t* bytes, size_t count) override {
        text.append(reinterpret_cast<const char*>(bytes), count);
        text += '\n';
    }
    uint8_t* room(size_t count) override {
        if (!giveRoom_) return nullptr;
        room_.assign(count, '#');
        return room_.data();
    }
    void wrote(size_t kept) override {
        EXPECT_LE(kept, room_.size());
        write(room_.data(), std::min(kept, room_.size()));
    }
    std::string text;

private:
    bool giveRoom_;
    std::vector<uint8_t> room_;
};

// Lines as the text written holds them, each with its LF.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::string stripped(const uint8_t* cells) {
    std::string s(reinterpret_cast<const char*>(cells), 80);
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

// The scrollback's lines from the first one written: committed lines, then
// the output line when it holds anything.
std::vector<std::string> sessionWindowLines(const std::string& input) {
    molt::MemoryVideo video;
    molt::MemoryDos dos;
    molt::ScreenImage image;
    molt::Scrollback scrollback;
    molt::DisplayFlags flags;
    molt::Screen screen(video, dos, image, scrollback, flags);
    molt::LogFile log(dos);
    molt::SessionOutput output(screen, scrollback, log);
    for (char c : input) output.emitChar(static_cast<uint8_t>(c));
    const int committed = video.scrolls;  // the live window scrolls once for every committed line
    std::vector<std::string> lines;
    for (int i = molt::kScrollbackLines - 1 - committed; i < molt::kScrollbackLines - 1; ++i)
        lines.push_back(stripped(scrollback.line(i)));
    if (scrollback.outputColumn != 0) lines.push_back(stripped(scrollback.outputLine()));
    return lines;
}

TEST(SessionLines, MatchTheSessionWindow) {
    struct Case {
        const char* name;
        std::string input;
    };
    const Case cases[] = {
        {"one line", "abc\r"},
        {"second CR adds nothing", "abc\r\rdef\r"},
        {"third CR adds an empty line", "abc\r\r\rdef"},
        {"CR on an empty line", "\rabc"},
        {"wraps at 80", std::string(81, 'x') + "\r"},
        {"exactly 80 then CR", std::string(80, 'x') + "\ry"},
        {"Ctrl-Z is a blank, LF a character", "a\x1A" "b\nc\r"},
        {"trailing blanks", "ab   \r  cd  "},
        {"unfinished line", "abc"},
        {"blanks that wrap", std::string(78, 'x') + "    y\r"},
        {"long text with CRs and Ctrl-Z", std::string(100, 'a') + "\r" + std::string(85, '\x1A') + "b\r\rc"},
        {"lines of every length", [] {
             std::string s;
             for (int n = 0; n <= 82; ++n) s += std::string(static_cast<size_t>(n), static_cast<char>('A' + n % 26)) + "\r";
             return s;
         }()},
        {"blanks and Ctrl-Z before the end of a long line", std::string(40, 'q') + "\x1A \x1A  \r" + std::string(79, 'r') + " \x1A"},
        {"a blank before a CR, or a CR after a CR, at every place of a block", [] {
             std::string s;
             for (int n = 0; n <= 40; ++n) s += std::string(static_cast<size_t>(n), 'w') + (n % 2 != 0 ? " \r" : "\r\r");
             return s;
         }()},
        {"a CR after a CR across a block", std::string(15, 'a') + "\r\r" + std::string(20, 'b') + "\r"},
        {"CR after a full line, twice", std::string(80, 'x') + "\r\r" + std::string(160, 'y') + "\r\r\r"},
    };
    // Character by character, as one run, and in runs of 3, 16, 79 and 80,
    // each with and without the output's room.
    const size_t pieces[] = {1, 0, 3, 16, 79, 80};
    for (const Case& c : cases) {
        for (const size_t piece : pieces) {
          for (const bool giveRoom : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + ", runs of " + std::to_string(piece) + (giveRoom ? ", in room" : ""));
            LineWrites out(giveRoom);
            SessionLines lines(out);
            const auto* bytes = reinterpret_cast<const uint8_t*>(c.input.data());
            const size_t step = piece == 0 ? c.input.size() : piece;
            for (size_t at = 0; at < c.input.size(); at += step) {
                const size_t n = std::min(step, c.input.size() - at);
                if (piece == 1)
                    lines.emitChar(bytes[at]);
                else
                    lines.emitChars(bytes + at, n);
            }
            lines.finish();
            EXPECT_EQ(out.text, joined(sessionWindowLines(c.input)));
          }
        }
    }
}

TEST(SessionLines, ByteOfNoteAnywhereInARun) {
    // Runs are scanned sixteen bytes at a time: a CR, a Ctrl-Z or a byte
    // that is not printable ASCII must be found at every place in a block,
    // in lines of every length (the last block overlapping the one before),
    // and each line written with the glyphs of its cells, of one byte (the
    // ASCII stand-ins) or of several (UTF-8).
    const uint8_t notable[] = {0x0D, 0x1A, 0x0A, 0x1F, 0x7F, 0x80, 0xFF, 0x00, 0xB3};
    for (const bool unicode : {false, true}) {
      const molt::Cp437Text glyphs(unicode);
      for (const size_t length : {size_t{40}, size_t{16}, size_t{17}, size_t{79}, size_t{90}}) {
       for (const uint8_t byte : notable) {
        for (size_t at = 0; at < length; ++at) {
          for (const bool giveRoom : {false, true}) {
            SCOPED_TRACE("byte " + std::to_string(byte) + " at " + std::to_string(at) + " of " + std::to_string(length) +
                         (unicode ? ", UTF-8" : "") + (giveRoom ? ", in room" : ""));
            std::string input(length, 'a');
            for (size_t i = 0; i < length; i += 7) input[i] = static_cast<char>('b' + i % 20);
            input[at] = static_cast<char>(byte);
            input += "\r";
            std::vector<std::string> expected;
            for (const std::string& line : sessionWindowLines(input)) {
                std::string shown;
                for (const char cell : line) {
                    uint8_t bytes[molt::Cp437Text::kMostBytes];
                    shown.append(reinterpret_cast<const char*>(bytes), glyphs.put(static_cast<uint8_t>(cell), bytes));
                }
                expected.push_back(shown);
            }
            LineWrites out(giveRoom);
            SessionLines lines(out, &glyphs);
            lines.emitChars(reinterpret_cast<const uint8_t*>(input.data()), input.size());
            lines.finish();
            EXPECT_EQ(out.text, joined(expected));
          }
        }
       }
      }
    }
}

}  // namespace
}  // namespace moltmon
