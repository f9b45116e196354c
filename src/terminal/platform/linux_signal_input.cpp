// Terminal input that reads as closed after a stop signal.
//
// A wait for a key is done here, not in the terminal: the terminal's own
// wait goes on through signals, while this one also watches the stop pipe.
// Before each wait the terminal is asked without waiting, which also hands
// over whatever curses already holds, so the wait never sleeps on a key that
// has been read from the descriptor but not yet delivered.
#include "terminal/platform/linux_signal_input.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace molt {

SignalAwareInput::~SignalAwareInput() {
    if (epoll_ >= 0) close(epoll_);
}

TerminalInput SignalAwareInput::readInput(bool wait) {
    for (;;) {
        if (signals_.stopRequested()) return {TerminalInput::Kind::Closed, 0};
        const TerminalInput in = terminal_.readInput(false);
        if (in.kind != TerminalInput::Kind::None || !wait) return in;
        // Input that nothing can ever arrive on is as good as gone.
        if (!waitForInputOrStop()) return {TerminalInput::Kind::Closed, 0};
    }
}

bool SignalAwareInput::waitForInputOrStop() {
    pollfd fds[2];
    nfds_t count = 0;
    const int terminal = terminal_.inputDescriptor();
    if (terminal < 0) return false;
    fds[count++] = {terminal, POLLIN, 0};
    if (signals_.stopDescriptor() >= 0) fds[count++] = {signals_.stopDescriptor(), POLLIN, 0};
    // Woken early by a signal (a resize, say), the caller simply asks again.
    poll(fds, count, -1);
    return true;
}

int SignalAwareInput::inputDescriptor() {
    const int terminal = terminal_.inputDescriptor();
    const int stop = signals_.stopDescriptor();
    if (terminal < 0 || stop < 0) return terminal;
    if (terminal == watched_) return epoll_;
    // First use, once the terminal runs: one set watching both.
    if (epoll_ < 0) {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        epoll_event wake{};
        wake.events = EPOLLIN;
        wake.data.fd = stop;
        if (epoll_ >= 0 && epoll_ctl(epoll_, EPOLL_CTL_ADD, stop, &wake) != 0) {
            close(epoll_);
            epoll_ = -1;
        }
    }
    epoll_event input{};
    input.events = EPOLLIN;
    input.data.fd = terminal;
    if (epoll_ < 0 || epoll_ctl(epoll_, EPOLL_CTL_ADD, terminal, &input) != 0) return terminal;
    watched_ = terminal;
    return epoll_;
}

}  // namespace molt
