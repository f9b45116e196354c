// The switch's lines on standard error, all through here: one prefix
// ("kvxswitch: "), a level word for what is not an error or news, and one
// write a line, so that lines from the switch's parts never interleave.
// A line too long for its buffer ends in "...".
//
// The switch's news for the operators goes to the host ports first (the
// session window); this is for what the service's log keeps.
#pragma once
#include <cstdint>

namespace kvx::log {

enum class Level : uint8_t {
    Error,    // something failed: the cause and what to do
    Warning,  // it goes on, but the operator should look
    Info,     // what happened: a program came or went, a link was made
};

[[gnu::format(printf, 2, 3)]] void line(Level level, const char* format, ...);

[[gnu::format(printf, 1, 2)]] void error(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void warning(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void info(const char* format, ...);

// A line that may come again and again (a flood of the same fault): said
// at most once in `intervalMs` of the monotonic clock, with how many were
// left out since.
class Limited {
public:
    explicit Limited(uint64_t intervalMs) : intervalMs_(intervalMs) {}
    // True when a line may go out now; `skipped` is how many were held back.
    bool allow(uint64_t nowMs, uint64_t& skipped);

private:
    uint64_t intervalMs_;
    uint64_t lastMs_ = 0;
    bool said_ = false;
    uint64_t skipped_ = 0;
};

}  // namespace kvx::log
