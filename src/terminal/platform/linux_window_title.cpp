// Writing the window's title from the terminal's description.
#include "terminal/platform/linux_window_title.h"

#define NCURSES_NOMACROS
#include <curses.h>

#include <cstring>

#include "common/platform/linux_cp437.h"

namespace molt {
namespace {

// xterm's controls, which tmux and most terminal emulators share: the
// title (OSC 2), and the stack that keeps the title before ours.
constexpr char kXtermOpen[] = "\033]2;";
constexpr char kXtermClose[] = "\007";
constexpr char kPushTitle[] = "\033[22;0t";
constexpr char kPopTitle[] = "\033[23;0t";

bool startsWith(const char* text, const char* prefix) {
    return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

bool WindowTitle::copy(char (&out)[24], uint8_t& length, const char* control) {
    length = 0;
    if (!hasControl(control)) return false;
    const size_t n = std::strlen(control);
    if (n >= sizeof out) return false;
    std::memcpy(out, control, n);
    length = static_cast<uint8_t>(n);
    return true;
}

void WindowTitle::describe(const char* type) {
    *this = WindowTitle{};
    const bool xterm = tigetflag("XT") > 0 || startsWith(type, "xterm");
    const bool tmux = startsWith(type, "tmux");
    // The status line is written from its first column.
    const char* toStatus = tigetstr("tsl");
    if (tigetflag("hs") > 0 && hasControl(toStatus) && copy(open_, openLength_, tiparm(toStatus, 0)) &&
        copy(close_, closeLength_, tigetstr("fsl"))) {
        copy(clear_, clearLength_, tigetstr("dsl"));
    } else if (xterm) {
        copy(open_, openLength_, kXtermOpen);
        copy(close_, closeLength_, kXtermClose);
    } else {
        openLength_ = closeLength_ = 0;
        return;
    }
    stack_ = xterm || tmux;
}

void WindowTitle::show(const uint8_t* text, size_t length, TerminalSink& sink) {
    if (!canShow() || restored_) return;
    if (length > kMostText) length = kMostText;
    if (shown_ && length == lastLength_ && std::memcmp(text, last_, length) == 0) return;
    std::memcpy(last_, text, length);
    lastLength_ = length;
    char out[sizeof kPushTitle + sizeof open_ + kMostText + sizeof close_];
    size_t used = 0;
    if (!shown_ && stack_) {
        std::memcpy(out, kPushTitle, sizeof kPushTitle - 1);
        used += sizeof kPushTitle - 1;
    }
    shown_ = true;
    std::memcpy(out + used, open_, openLength_);
    used += openLength_;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = text[i];
        out[used++] = c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : cp437Ascii(c);
    }
    std::memcpy(out + used, close_, closeLength_);
    used += closeLength_;
    sink.send(out, used);
}

void WindowTitle::restore(TerminalSink& sink) {
    if (!shown_ || restored_) return;
    restored_ = true;
    if (stack_) {
        sink.send(kPopTitle, sizeof kPopTitle - 1);
    } else if (clearLength_ != 0) {
        sink.send(clear_, clearLength_);
    }
}

}  // namespace molt
