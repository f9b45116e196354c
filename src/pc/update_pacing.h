// When the terminal may be brought up to date again. The first change after
// a quiet interval goes out at once, so that a lone record or the echo of a
// key shows as soon as the machine can draw it; while changes keep coming,
// they are gathered and go out together when the interval since the last
// update is over. At a steady rate of records one update (curses comparing
// the screens, then one write to the tty) then carries every record of an
// interval instead of one each.
//
// Times are nanoseconds of CLOCK_MONOTONIC.
#pragma once
#include <cstdint>

namespace molt {

class UpdatePacing {
public:
    // `interval`: the shortest time between two updates while changes come
    // one by one; `busyInterval`: the same while more work is known to be
    // waiting (a flood), when the screen is only a glimpse of what passes.
    constexpr UpdatePacing(int64_t interval, int64_t busyInterval)
        : interval_(interval), busyInterval_(busyInterval) {}

    // How long changes made at `now` are held: 0 for not at all.
    int64_t holdFor(int64_t now, bool busy) const {
        if (!shown_) return 0;
        const int64_t left = last_ + (busy ? busyInterval_ : interval_) - now;
        return left > 0 ? left : 0;
    }
    // The terminal was brought up to date at `now`.
    void shown(int64_t now) {
        last_ = now;
        shown_ = true;
    }

private:
    int64_t interval_;
    int64_t busyInterval_;
    int64_t last_ = 0;
    bool shown_ = false;
};

}  // namespace molt
