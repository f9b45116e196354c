// Taking over the terminal with curses and giving it back.
//
// curses sets the terminal's modes, decodes the keys from the terminal's
// terminfo description and supplies the description's control strings; the
// screen itself is drawn by the painter, which writes to the terminal
// directly. curses draws only what it must on its own: its start-up
// strings, and the blank window it repaints after a resize or when the
// program comes back from a stop (the screen is then drawn whole again).
//
// curses enters the terminal's alternate screen as it starts (smcup); the
// program's screen belongs on the normal one, where it stays visible after
// the program ends. The alternate screen is therefore left again at once,
// once curses has sent its start-up strings.
//
// Input is raw: no signals, no flow control, no line editing.
#include "terminal/platform/linux_terminal.h"

#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/platform/linux_monotonic_clock.h"
#include "terminal/platform/linux_terminal_type.h"
#include "terminal/platform/video.h"

namespace molt {
namespace {

constexpr int kEscapeDelayMs = 25;       // an ESC and the key after it within this time make one key
constexpr int kExtendedKeyCodes = 512;  // codes curses gives the keys a terminal description adds

constexpr long long kHangUpCheckUs = 50'000;
constexpr long long kNothingHoldsUs = 200;

// Set when the program is continued after a stop. A signal handler has only
// static storage to tell the program anything.
volatile sig_atomic_t continuedFlag = 0;
void onContinue(int) { continuedFlag = 1; }

}  // namespace

LinuxTerminal::~LinuxTerminal() { end(); }

bool LinuxTerminal::start() {
    if (state_ != State::Idle) return state_ == State::Running;
    state_ = State::Failed;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "moltterm: standard input and output must be a terminal\n");
        return false;
    }
    std::setlocale(LC_CTYPE, "");
    unicode_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    if (!canDrawScreen()) return false;
    screen_ = newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) {
        reportUnknownType();
        return false;
    }
    state_ = State::Running;
    getmaxyx(stdscr, rows_, columns_);
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    scrollok(stdscr, FALSE);
    set_escdelay(kEscapeDelayMs);
    curs_set(1);
    if (has_colors()) {
        start_color();
        // With the terminal's own colours in use, endwin leaves the last line
        // alone instead of clearing it in the default colours.
        use_default_colors();
        colourDepth_ = colourDepthFor(COLORS);
    }
    // Stopped, curses gives the terminal back; continued, it takes it again
    // and repaints its own blank window: the screen is then drawn again.
    struct sigaction onContinued{};
    onContinued.sa_handler = onContinue;
    sigemptyset(&onContinued.sa_mask);
    onContinued.sa_flags = SA_RESTART;
    continuedFlag = 0;
    catchesContinue_ = sigaction(SIGCONT, &onContinued, &previousContinue_) == 0;
    passSingleByteKeys();
    const char* kbs = tigetstr("kbs");
    backspaceByte_ = (hasControl(kbs) && kbs[0] == 0x08 && kbs[1] == '\0') ? 0x08 : 0x7F;
    title_.describe(std::getenv("TERM"));
    leaveAlternateScreen();
    return true;
}

void LinuxTerminal::reportUnknownType() {
    const char* type = std::getenv("TERM");
    std::fprintf(stderr, "moltterm: cannot drive terminal type '%s' (no usable terminfo entry): set TERM to the terminal's type, e.g. xterm-256color, or install ncurses-term\n",
                 type ? type : "");
}

// The screen is drawn by placing the cursor on each changed cell, so a
// terminal that cannot (TERM=dumb, a printing terminal) would show a
// meaningless stream of text.
bool LinuxTerminal::canDrawScreen() {
    switch (terminalType()) {
        case TerminalType::Unknown: reportUnknownType(); return false;
        case TerminalType::CannotPlace: {
            const char* type = std::getenv("TERM");
            std::fprintf(stderr, "moltterm: TERM=%s cannot place the cursor, which drawing the screen needs: run moltterm in a terminal window and set TERM to its type, e.g. xterm-256color\n",
                         type ? type : "");
            return false;
        }
        case TerminalType::Addressable: return true;
    }
    return false;
}

void LinuxTerminal::leaveAlternateScreen() {
    const char* exitAlternate = tigetstr("rmcup");
    const char* move = tigetstr("cup");
    if (!hasControl(exitAlternate) || !hasControl(move)) {
        wnoutrefresh(stdscr);
        doupdate();
        return;
    }
    // doupdate sends everything curses has queued, the switch to the alternate
    // screen included, and leaves the cursor at the top left corner.
    wmove(stdscr, 0, 0);
    wnoutrefresh(stdscr);
    doupdate();
    // The way back restores the cursor to where it stood before the switch;
    // put it back where curses believes it is. The painter's first update
    // clears the normal screen, which still shows the shell's text.
    putp(exitAlternate);
    putp(tiparm(move, 0, 0));
    std::fflush(stdout);
}

// A key that the terminal description gives a single control character
// (Ctrl-Z as the suspend key, say) comes through as that character, so
// that it is the Ctrl key a PC keyboard gives.
void LinuxTerminal::passSingleByteKeys() {
    for (int code = KEY_MIN; code <= KEY_MAX + kExtendedKeyCodes; ++code) {
        char* bound = keybound(code, 0);
        if (bound == nullptr) continue;
        if (bound[0] != '\0' && bound[1] == '\0') keyok(code, FALSE);
        std::free(bound);
    }
}

void LinuxTerminal::end() {
    if (state_ == State::Idle) state_ = State::Ended;
    if (state_ != State::Running) return;
    if (display_ != nullptr) display_->flush();
    title_.restore(*this);
    state_ = State::Ended;
    const int lastRow = videoRowsShown(LINES) - 1;
    // curses last placed the cursor at the top left corner (the screen has
    // been drawn past it since), and endwin moves it from there.
    const char* move = tigetstr("cup");
    if (hasControl(move)) {
        putp(tiparm(move, 0, 0));
        std::fflush(stdout);
    }
    endwin();
    // endwin leaves the cursor at the foot of the window (and some terminals
    // move it back to where the program started); the prompt belongs just
    // below the text screen.
    if (hasControl(move)) putp(tiparm(move, lastRow, 0));
    std::fputs("\n", stdout);  // the terminal's own line end, now that its modes are back
    std::fflush(stdout);
    delscreen(screen_);
    screen_ = nullptr;
    if (catchesContinue_) sigaction(SIGCONT, &previousContinue_, nullptr);
}

void LinuxTerminal::bell() {
    if (running()) beep();
}

TerminalControls LinuxTerminal::controls() const {
    return running() ? describedControls(unicode_, colourDepth_) : TerminalControls{};
}

void LinuxTerminal::windowSize(int& rows, int& columns) const {
    rows = running() ? rows_ : 0;
    columns = running() ? columns_ : 0;
}

void LinuxTerminal::send(const char* bytes, size_t count) {
    constexpr int kStalledMs = 1000;
    while (count > 0) {
        const ssize_t n = write(STDOUT_FILENO, bytes, count);
        if (n > 0) {
            bytes += n;
            count -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        pollfd p{STDOUT_FILENO, POLLOUT, 0};
        if (n < 0 && errno == EAGAIN && poll(&p, 1, kStalledMs) > 0 && (p.revents & POLLOUT) != 0) continue;
        // The terminal takes nothing: what it shows is no longer known.
        redrawWaiting_ = true;
        return;
    }
}

bool LinuxTerminal::redrawWaiting() { return redrawWaiting_ || continuedFlag != 0; }

bool LinuxTerminal::takeRedraw() {
    const bool redraw = redrawWaiting();
    redrawWaiting_ = false;
    continuedFlag = 0;
    return redraw;
}

int LinuxTerminal::inputDescriptor() { return running() ? STDIN_FILENO : -1; }

bool LinuxTerminal::inputHungUp() const {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) < 0) return false;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

TerminalInput LinuxTerminal::readInput(bool wait) {
    using Kind = TerminalInput::Kind;
    if (!running()) return {Kind::Closed, 0};
    // The loop asks several times a pass whether a key is waiting, and each
    // look costs curses a poll. An answer of none holds for a moment: nothing
    // gets into curses' own buffer between looks, and whatever reaches the
    // terminal meanwhile ends the wait between passes at once.
    if (!wait && monotonicMicroseconds() - lastNothing_ < kNothingHoldsUs) return {Kind::None, 0};
    for (;;) {
        if (wait != waiting_) {
            nodelay(stdscr, wait ? FALSE : TRUE);
            waiting_ = wait;
        }
        wint_t value = 0;
        const int result = wget_wch(stdscr, &value);
        if (result == OK) return {Kind::Character, static_cast<uint32_t>(value)};
        if (result == KEY_CODE_YES) {
            if (value == KEY_RESIZE) {
                redrawWaiting_ = true;
                getmaxyx(stdscr, rows_, columns_);
                continue;
            }
            return {Kind::Key, static_cast<uint32_t>(value)};
        }
        if (!wait) {
            // Without waiting, a terminal that has gone reads like one with
            // nothing typed. Telling the two apart costs a poll of its own,
            // so it is looked at now and then.
            const long long now = monotonicMicroseconds();
            lastNothing_ = now;
            if (now - lastHangUpCheck_ < kHangUpCheckUs) return {Kind::None, 0};
            lastHangUpCheck_ = now;
            return {inputHungUp() ? Kind::Closed : Kind::None, 0};
        }
        if (inputHungUp()) return {Kind::Closed, 0};
        // Interrupted by a signal: wait for input (or its end) and try again.
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR) return {Kind::Closed, 0};
    }
}

}  // namespace molt
