// When the terminal may be brought up to date again. A change that comes
// after a quiet moment (nothing drawn for the quiet time) goes out at once,
// so that a lone record or the echo of a key shows as soon as the machine
// can draw it. A change that comes sooner after the last update is held, and
// goes out with everything that follows it when the update interval is over:
// records that crowd closer than the quiet time then share one update (the
// painter's comparison, then one write to the tty) instead of one each.
//
// Times are nanoseconds of CLOCK_MONOTONIC.
#pragma once
#include <cstdint>

namespace molt {

class UpdatePacing {
public:
    // `busyInterval`: the shortest time between updates while more work is
    // known to be waiting (a flood), when the screen is only a glimpse of
    // what passes.
    constexpr UpdatePacing(int64_t quiet, int64_t interval, int64_t busyInterval)
        : quiet_(quiet), interval_(interval), busyInterval_(busyInterval) {}

    // Changes are waiting at `now`: how long they are still held, 0 for not
    // at all. Once held, they are held to the end of the interval.
    int64_t holdFor(int64_t now, bool busy) {
        if (!shown_) return 0;
        const int64_t since = now - last_;
        if (busy) return left(since, busyInterval_);
        if (!holding_ && since >= quiet_) return 0;
        holding_ = true;
        return left(since, interval_);
    }
    // The terminal was brought up to date at `now`.
    void shown(int64_t now) {
        last_ = now;
        shown_ = true;
        holding_ = false;
    }

private:
    static int64_t left(int64_t since, int64_t interval) { return since >= interval ? 0 : interval - since; }

    int64_t quiet_;
    int64_t interval_;
    int64_t busyInterval_;
    int64_t last_ = 0;
    bool shown_ = false;
    bool holding_ = false;  // changes came within the quiet time of the last update
};

}  // namespace molt
