// The signals that end the terminal from outside, and those that end it by a
// fault. Every signal whose default would end the process is taken, so that
// none leaves the terminal in raw mode:
//
// - Stop signals (SIGTERM, SIGHUP for the terminal window closed, SIGINT,
//   SIGQUIT, SIGUSR1, SIGUSR2, the timer and resource-limit signals and the
//   real-time ones) ask it to stop the way Ctrl-Y does: the main loop notices
//   the request and runs the ordinary shutdown. A second such signal while it
//   is stopping, or stuck, ends it at once, with the terminal's modes put back.
// - Crash signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS)
//   put the terminal's modes back and then take their previous course (the
//   default: the process ends, with a core dump where those are kept).
// - SIGPIPE and SIGXFSZ are ignored, so that a log file that cannot be
//   written (a pipe without a reader, a file-size limit) fails its writes
//   with EPIPE or EFBIG instead of ending the run.
//
// A signal ignored when the program starts (as nohup leaves SIGHUP) stays
// ignored. Only one LinuxSignals may be installed at a time: a signal handler
// reaches nothing but static storage, so there is one set of that state.
#pragma once
#include <signal.h>

namespace molt {

class LinuxSignals {
public:
    // Installs the handlers. Must come before the terminal is taken over:
    // curses puts handlers of its own on signals still at their defaults.
    // The terminal's modes as they are now are what every handler puts back.
    LinuxSignals();
    // Puts the dispositions back as they were found.
    ~LinuxSignals();
    LinuxSignals(const LinuxSignals&) = delete;
    LinuxSignals& operator=(const LinuxSignals&) = delete;

    // False when another LinuxSignals is installed or the wake-up pipe could
    // not be made; the cause has gone to standard error.
    bool installed() const { return installed_; }
    // True once a stop signal has come.
    bool stopRequested() const { return stopSignal() != 0; }
    // The signal that asked for the stop; 0 for none yet.
    int stopSignal() const;
    // Becomes readable when a stop signal comes, and stays so: to wait for
    // input or a stop in one poll. -1 when not installed.
    int stopDescriptor() const { return installed_ ? wakeRead_ : -1; }

private:
    bool installed_ = false;
    int wakeRead_ = -1;
};

}  // namespace molt
