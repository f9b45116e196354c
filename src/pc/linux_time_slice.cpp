// The wait between passes, with poll(2).
#include "pc/linux_time_slice.h"

#include <poll.h>

#include <ctime>

namespace molt {
namespace {

constexpr long kNanosecondsPerMillisecond = 1'000'000;
constexpr long kMillisecondsPerSecond = 1000;

}  // namespace

int millisecondsToNextSecond(long nanoseconds) {
    const long left = kMillisecondsPerSecond * kNanosecondsPerMillisecond - nanoseconds;
    // Rounded up so that the wait does not end within the old second: 998,500,000 ns leaves 1.5 ms
    // and gives 2, where rounding down would give 1 and wake early.
    const long ms = (left + kNanosecondsPerMillisecond - 1) / kNanosecondsPerMillisecond;
    return static_cast<int>(ms < 1 ? 1 : ms);
}

void LinuxTimeSlice::release() {
    // A key already taken in as lookahead no longer makes the descriptor readable, so it has to be
    // found here, before poll.
    const bool busy = keyboard_.inputReady() || keyboard_.closed() || resident_.deliveryPending();
    if (video_ != nullptr) {
        video_->setBusy(busy);
        if (!busy) video_->flush();
    }
    if (busy) return;

    pollfd fds[1 + kMaxSwitchDescriptors];
    int count = 0;
    const int keyboardFd = keyboard_.fd();
    if (keyboardFd >= 0) fds[count++] = {keyboardFd, POLLIN, 0};
    int switchFds[kMaxSwitchDescriptors];
    const int switchCount = resident_.descriptors(switchFds, kMaxSwitchDescriptors);
    for (int i = 0; i < switchCount && i < kMaxSwitchDescriptors; ++i)
        if (switchFds[i] >= 0) fds[count++] = {switchFds[i], POLLIN, 0};

    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    int timeout = millisecondsToNextSecond(now.tv_nsec);
    const int nextEvent = resident_.millisecondsToNextEvent();
    // An event due now gives 0, which makes poll return at once; -1 means no event and leaves the
    // wait at the next second.
    if (nextEvent >= 0 && nextEvent < timeout) timeout = nextEvent;

    poll(fds, static_cast<nfds_t>(count), timeout);
}

}  // namespace molt
