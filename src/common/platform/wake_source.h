// What the time-slice release asks of the work outside the keyboard and the
// screen (the switch) before it lets the program sleep.
#pragma once

namespace molt {

class WakeSource {
public:
    virtual ~WakeSource() = default;

    // True while something is waiting to be delivered (the loop must not
    // sleep); the descriptors whose readiness means new work; and how long
    // until the next timed event (-1 for none).
    virtual bool deliveryPending() { return false; }
    virtual int descriptors(int* fds, int max) { (void)fds; (void)max; return 0; }
    virtual int millisecondsToNextEvent() { return -1; }
};

}  // namespace molt
