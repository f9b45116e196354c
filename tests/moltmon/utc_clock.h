// The local clock set to UTC while a test runs, for this process and the
// programs it starts, and put back afterwards: capture stamps then turn into
// the same times of day on every machine.
#pragma once
#include <cstdlib>
#include <ctime>
#include <string>

namespace moltmon {

class UtcClock {
public:
    UtcClock() {
        if (const char* tz = std::getenv("TZ")) saved_ = tz, had_ = true;
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }
    ~UtcClock() {
        if (had_)
            ::setenv("TZ", saved_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    UtcClock(const UtcClock&) = delete;
    UtcClock& operator=(const UtcClock&) = delete;

private:
    std::string saved_;
    bool had_ = false;
};

}  // namespace moltmon
