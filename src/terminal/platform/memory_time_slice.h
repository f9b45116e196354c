// A time-slice release for tests: counts the calls and, if asked, moves a
// clock on at each.
#pragma once
#include <functional>

#include "terminal/platform/time_slice.h"

namespace molt {

class MemoryTimeSlice : public TimeSlice {
public:
    void release() override {
        ++releases;
        if (onRelease) onRelease();
    }
    int releases = 0;
    std::function<void()> onRelease;
};

}  // namespace molt
