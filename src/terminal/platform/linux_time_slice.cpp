// The wait between passes, with ppoll(2).
#include "terminal/platform/linux_time_slice.h"

#include <poll.h>

#include <ctime>

#include "common/platform/linux_monotonic_clock.h"

namespace molt {
namespace {

constexpr long kNanosecondsPerMillisecond = 1'000'000;
constexpr long kMillisecondsPerSecond = 1000;
constexpr long long kNanosecondsPerSecond = 1'000'000'000;
constexpr long long kKeyboardQuietHoldsUs = 50'000;

}  // namespace

int millisecondsToNextSecond(long nanoseconds) {
    const long left = kMillisecondsPerSecond * kNanosecondsPerMillisecond - nanoseconds;
    const long ms = (left + kNanosecondsPerMillisecond - 1) / kNanosecondsPerMillisecond;
    return static_cast<int>(ms < 1 ? 1 : ms);
}

void LinuxTimeSlice::release() {
    // What the terminal input last said holds while the waits see nothing
    // on it, but for a moment only: a window size change that lands during
    // a pass is told by the terminal input alone, at its next look.
    const long long nowUs = monotonicMicroseconds();
    if (nowUs - lastKeyboardLookUs_ < kKeyboardQuietHoldsUs) {
        keyboard_.holdQuiet();
    } else {
        keyboard_.lookAgain();
        lastKeyboardLookUs_ = nowUs;
    }
    const bool busy = keyboard_.inputReady() || keyboard_.closed() || resident_.deliveryPending();
    // How long until the video may show something new: 0 for at once.
    long long paced = 0;
    if (video_ != nullptr) {
        // The operator's own keys are answered on the screen at once.
        if (keyboard_.takeKeyRead()) video_->flush();
        video_->setBusy(busy);
        if (!busy) paced = video_->settle();
    }
    // More work now: the next pass looks at the keys, so that a flood
    // cannot hide them.
    if (busy) {
        keyboard_.lookAgain();
        return;
    }

    pollfd fds[1 + kMaxSwitchDescriptors];
    int count = 0;
    const int keyboardFd = keyboard_.fd();
    if (keyboardFd >= 0) fds[count++] = {keyboardFd, POLLIN, 0};
    pollfd& keys = fds[0];
    // Until then, what the switch delivers could not be shown: it waits in
    // the switch, and is taken in all together when the time is up. Keys,
    // and the switch's own timed events, still end the wait at once.
    if (paced == 0) {
        int switchFds[kMaxSwitchDescriptors];
        const int switchCount = resident_.descriptors(switchFds, kMaxSwitchDescriptors);
        for (int i = 0; i < switchCount && i < kMaxSwitchDescriptors; ++i)
            if (switchFds[i] >= 0) fds[count++] = {switchFds[i], POLLIN, 0};
    }

    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    long long timeout = static_cast<long long>(millisecondsToNextSecond(now.tv_nsec)) * kNanosecondsPerMillisecond;
    const int nextEvent = resident_.millisecondsToNextEvent();
    if (nextEvent >= 0 && static_cast<long long>(nextEvent) * kNanosecondsPerMillisecond < timeout)
        timeout = static_cast<long long>(nextEvent) * kNanosecondsPerMillisecond;
    // To the microsecond: a wait rounded up to whole milliseconds would
    // hold the screen longer than the interval.
    if (paced > 0 && paced < timeout) timeout = paced;

    // The look just now (or the one it held to) found nothing typed.
    keyboard_.holdQuiet();
    const timespec wait{static_cast<time_t>(timeout / kNanosecondsPerSecond),
                        static_cast<long>(timeout % kNanosecondsPerSecond)};
    const int ready = ppoll(fds, static_cast<nfds_t>(count), &wait, nullptr);
    // A signal (a window size change among them) or anything on the
    // terminal input, a hangup too, has the next pass ask it.
    if (keyboardFd < 0 || ready < 0 || keys.revents != 0) keyboard_.lookAgain();
}

}  // namespace molt
