// Giving the processor back at the end of each pass of the main loop.
#pragma once

namespace molt {

class TimeSlice {
public:
    virtual ~TimeSlice() = default;
    // Returns when there may be work: a key, something from the switch, or the
    // next second (the clock shows seconds). Never spins.
    virtual void release() = 0;
};

}  // namespace molt
