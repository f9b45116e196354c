// Giving the processor back between passes of the main loop: sleep until a
// key, news from the switch, the switch's next timed event, the moment the
// screen's held changes are due, or the next whole second of the clock (which
// the screen shows), whichever comes first.
#pragma once
#include "terminal/platform/linux_keyboard.h"
#include "terminal/platform/linux_video.h"
#include "terminal/platform/time_slice.h"
#include "common/platform/wake_source.h"

namespace molt {

// How long from `nanoseconds` into a second until the next second begins, in
// whole milliseconds, rounded up so that the wait ends in the new second.
int millisecondsToNextSecond(long nanoseconds);

class LinuxTimeSlice : public TimeSlice {
public:
    LinuxTimeSlice(LinuxKeyboard& keyboard, WakeSource& resident)
        : keyboard_(keyboard), resident_(resident) {}
    // With the video: it is told whether more work is waiting, so that it
    // can hold back updates of the terminal while a flood lasts; before a
    // wait it shows what is due, and the wait ends when held changes are.
    // A key read in the pass is answered on the screen at once.
    LinuxTimeSlice(LinuxKeyboard& keyboard, WakeSource& resident, LinuxVideo& video)
        : keyboard_(keyboard), resident_(resident), video_(&video) {}

    // Does not wait at all while a key is taken in, the screen must be drawn
    // again, or the switch has something to deliver. A signal ends the wait
    // early. After a wait that saw nothing typed, the keyboard is not asked
    // again until the next wait, and not before it either, for up to 50 ms
    // (LinuxKeyboard::holdQuiet).
    void release() override;

    static constexpr int kMaxSwitchDescriptors = 8;

private:
    LinuxKeyboard& keyboard_;
    WakeSource& resident_;
    LinuxVideo* video_ = nullptr;
    // CLOCK_MONOTONIC microseconds when the keyboard was last made to ask
    // the terminal input before the wait.
    long long lastKeyboardLookUs_ = -1'000'000'000;
};

}  // namespace molt
