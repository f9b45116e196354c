// Formatting a line and writing it whole.
#include "switch/log/log.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kvx::log {
namespace {

constexpr size_t kLineSize = 1024;

void vline(Level level, const char* format, va_list args) {
    char text[kLineSize];
    constexpr size_t kTextRoom = kLineSize - 1;  // the newline follows
    const char* lead = level == Level::Warning ? "kvxswitch: warning: " : "kvxswitch: ";
    size_t n = std::strlen(lead);
    std::memcpy(text, lead, n);
    const int wrote = std::vsnprintf(text + n, kTextRoom - n, format, args);
    if (wrote < 0) return;
    if (static_cast<size_t>(wrote) >= kTextRoom - n) {
        n = kTextRoom - 1;  // what vsnprintf kept, without its NUL
        std::memcpy(text + n - 3, "...", 3);
    } else {
        n += static_cast<size_t>(wrote);
    }
    text[n++] = '\n';
    // One write: a line of ours is never cut by another's.
    for (size_t at = 0; at < n;) {
        const ssize_t w = ::write(STDERR_FILENO, text + at, n - at);
        if (w <= 0) return;  // nothing more can be done for standard error
        at += static_cast<size_t>(w);
    }
}

}  // namespace

void line(Level level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vline(level, format, args);
    va_end(args);
}

void error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vline(Level::Error, format, args);
    va_end(args);
}

void warning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vline(Level::Warning, format, args);
    va_end(args);
}

void info(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vline(Level::Info, format, args);
    va_end(args);
}

bool Limited::allow(uint64_t nowMs, uint64_t& skipped) {
    if (said_ && nowMs - lastMs_ < intervalMs_) {
        ++skipped_;
        return false;
    }
    said_ = true;
    lastMs_ = nowMs;
    skipped = skipped_;
    skipped_ = 0;
    return true;
}

}  // namespace kvx::log
