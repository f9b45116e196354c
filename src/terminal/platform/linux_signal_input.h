// The terminal input as the keyboard should see it once a stop signal has
// come: closed. The keyboard already ends the program the way Ctrl-Y does
// when its input goes, and a wait for keys (the F3 mask entry) already ends
// then, so a stop signal takes the same road as a terminal that has gone.
//
// Its descriptor wakes a poll for a key or for the stop alike (an epoll set
// of the terminal input and the stop pipe), so the main loop's wait between
// passes ends at once when either comes.
#pragma once
#include <cstdint>

#include "terminal/platform/linux_signals.h"
#include "terminal/platform/linux_terminal_input.h"

namespace molt {

class SignalAwareInput : public TerminalInputSource {
public:
    SignalAwareInput(TerminalInputSource& terminal, const LinuxSignals& signals)
        : terminal_(terminal), signals_(signals) {}
    ~SignalAwareInput() override;
    SignalAwareInput(const SignalAwareInput&) = delete;
    SignalAwareInput& operator=(const SignalAwareInput&) = delete;

    TerminalInput readInput(bool wait) override;
    uint8_t backspaceByte() override { return terminal_.backspaceByte(); }
    int inputDescriptor() override;
    bool redrawWaiting() override { return terminal_.redrawWaiting(); }

private:
    // False when there is no terminal input to wait on.
    bool waitForInputOrStop();

    TerminalInputSource& terminal_;
    const LinuxSignals& signals_;
    int watched_ = -1;  // the terminal descriptor in the epoll set
    int epoll_ = -1;
};

}  // namespace molt
