// The local calendar time of a wall-clock second, worked out once for each
// second: the time zone's offset changes only on a whole second, and the
// terminal reads the clock on every pass and for every monitor record.
#pragma once
#include <ctime>

namespace molt {

class LocalSecond {
public:
    // Now on CLOCK_REALTIME: the local time of its second, and the
    // nanoseconds into that second.
    const struct tm& now(long& nanoseconds) {
        timespec wall{};
        clock_gettime(CLOCK_REALTIME, &wall);
        nanoseconds = wall.tv_nsec;
        return of(wall.tv_sec);
    }

private:
    const struct tm& of(time_t second) {
        if (!known_ || second != second_) {
            localtime_r(&second, &local_);
            second_ = second;
            known_ = true;
        }
        return local_;
    }

    bool known_ = false;
    time_t second_ = 0;
    struct tm local_ {};
};

}  // namespace molt
