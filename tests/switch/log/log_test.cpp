// The switch's log lines: the prefix and level word, one line however long
// the text, and a repeated line held back with a count of what was left out.
#include "switch/log/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

// What the log writes to standard error while `body` runs.
template <class Body>
std::string captured(Body body) {
    int pipe[2];
    EXPECT_EQ(::pipe(pipe), 0);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(pipe[1], STDERR_FILENO);
    body();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(pipe[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    ::close(pipe[0]);
    return out;
}

TEST(SwitchLog, EachLevelHasThePrefixAndALongLineStaysOneLine) {
    EXPECT_EQ(captured([] { kvx::log::error("radio port %d lost", 2); }), "kvxswitch: radio port 2 lost\n");
    EXPECT_EQ(captured([] { kvx::log::info("a %s came", "program"); }), "kvxswitch: a program came\n");
    EXPECT_EQ(captured([] { kvx::log::warning("folder open"); }), "kvxswitch: warning: folder open\n");

    const std::string text(3000, 'x');
    const std::string out = captured([&] { kvx::log::info("%s", text.c_str()); });
    ASSERT_EQ(out.size(), 1023u);  // the buffer, less the end of the text the newline takes
    EXPECT_EQ(out.rfind("kvxswitch: xxx", 0), 0u);
    EXPECT_EQ(out.substr(out.size() - 4), "...\n");
    EXPECT_EQ(out.find('\n'), out.size() - 1);
}

TEST(SwitchLog, ALimitedLineIsSaidOnceAnIntervalWithTheCountLeftOut) {
    kvx::log::Limited limit(1000);
    uint64_t skipped = 99;
    const struct {
        uint64_t at;
        bool allowed;
        uint64_t skipped;  // when allowed
    } steps[] = {{5000, true, 0}, {5001, false, 0}, {5999, false, 0}, {6000, true, 2}, {6500, false, 0}, {9000, true, 1}};
    for (const auto& s : steps) {
        EXPECT_EQ(limit.allow(s.at, skipped), s.allowed) << s.at;
        if (s.allowed) {
            EXPECT_EQ(skipped, s.skipped) << s.at;
        }
    }
}

}  // namespace
