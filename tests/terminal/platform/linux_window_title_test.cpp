// The window's title from the common terminal types' descriptions: what
// goes out for the first title, the same again, a new one and the end, and
// that no byte of the text can act as a control.
#include "terminal/platform/linux_window_title.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#define NCURSES_NOMACROS
#include <curses.h>
#include <term.h>
#undef columns
#undef lines

#include <cstring>
#include <string>

namespace molt {
namespace {

class Loaded {
public:
    explicit Loaded(const char* type) {
        const int null = open("/dev/null", O_WRONLY);
        int error = 0;
        loaded_ = setupterm(const_cast<char*>(type), null, &error) == OK;
        if (null >= 0) close(null);
    }
    ~Loaded() {
        if (loaded_) del_curterm(cur_term);
    }
    bool loaded() const { return loaded_; }

private:
    bool loaded_ = false;
};

struct Recorder : TerminalSink {
    void send(const char* bytes, size_t count) override { sent.append(bytes, count); }
    std::string take() {
        std::string s;
        s.swap(sent);
        return s;
    }
    std::string sent;
};

void show(WindowTitle& title, const char* text, Recorder& sink) {
    title.show(reinterpret_cast<const uint8_t*>(text), std::strlen(text), sink);
}

TEST(WindowTitle, EachTerminalTypeNamesTheWindowAndGivesItsTitleBack) {
    struct Case {
        const char* type;
        const char* first;  // "" where the window cannot be named
        const char* next;
        const char* end;
    };
    const Case cases[] = {
        {"xterm-256color", "\033[22;0t\033]2;moltterm 1\007", "\033]2;moltterm 1 W1BBS\007", "\033[23;0t"},
        {"tmux-256color", "\033[22;0t\033]0;moltterm 1\007", "\033]0;moltterm 1 W1BBS\007", "\033[23;0t"},
        {"screen", "", "", ""},
        {"linux", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Loaded description(c.type);
        if (!description.loaded()) GTEST_SKIP() << "no terminfo entry for " << c.type;
        WindowTitle title;
        title.describe(c.type);
        Recorder sink;
        EXPECT_EQ(title.canShow(), *c.first != '\0');
        show(title, "moltterm 1", sink);
        EXPECT_EQ(sink.take(), c.first);
        show(title, "moltterm 1", sink);
        EXPECT_EQ(sink.take(), "") << "the same title again";
        show(title, "moltterm 1 W1BBS", sink);
        EXPECT_EQ(sink.take(), c.next);
        title.restore(sink);
        EXPECT_EQ(sink.take(), c.end);
        title.restore(sink);
        show(title, "moltterm 1", sink);
        EXPECT_EQ(sink.take(), "") << "nothing after the end";
    }
}

// Never shown, the window keeps its title: nothing to put back.
TEST(WindowTitle, AWindowNeverNamedIsLeftAlone) {
    Loaded description("xterm-256color");
    if (!description.loaded()) GTEST_SKIP() << "no terminfo entry for xterm-256color";
    WindowTitle title;
    title.describe("xterm-256color");
    Recorder sink;
    title.restore(sink);
    EXPECT_EQ(sink.take(), "");
}

// Every byte a callsign field could hold goes out as printable ASCII, one
// for one, and the text is cut at its longest.
TEST(WindowTitle, NoByteOfTheTextActsAsAControl) {
    Loaded description("xterm-256color");
    if (!description.loaded()) GTEST_SKIP() << "no terminfo entry for xterm-256color";
    WindowTitle title;
    title.describe("xterm-256color");
    Recorder sink;
    show(title, "x", sink);
    sink.take();
    for (int from = 0; from < 256; from += static_cast<int>(WindowTitle::kMostText)) {
        uint8_t text[WindowTitle::kMostText + 8];
        for (size_t i = 0; i < sizeof text; ++i) text[i] = static_cast<uint8_t>(from + static_cast<int>(i));
        title.show(text, sizeof text, sink);
        const std::string sent = sink.take();
        const std::string open = "\033]2;", close = "\007";
        ASSERT_EQ(sent.size(), open.size() + WindowTitle::kMostText + close.size()) << "from " << from;
        EXPECT_EQ(sent.substr(0, open.size()), open);
        EXPECT_EQ(sent.substr(sent.size() - close.size()), close);
        for (size_t i = open.size(); i < sent.size() - close.size(); ++i) {
            const auto c = static_cast<unsigned char>(sent[i]);
            EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << "byte " << from + static_cast<int>(i - open.size()) << " went out as "
                                                << static_cast<int>(c);
        }
    }
}

}  // namespace
}  // namespace molt
