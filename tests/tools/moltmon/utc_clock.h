// The local clock set to a zone while a test runs, for this process and the
// programs it starts, and put back afterwards. UtcClock makes capture stamps
// turn into the same times of day on every machine.
#pragma once
#include <cstdlib>
#include <ctime>
#include <string>

namespace moltmon {

class ZoneClock {
public:
    // `zone` as TZ takes it; a POSIX rule needs no zone files.
    explicit ZoneClock(const char* zone) {
        if (const char* tz = std::getenv("TZ")) saved_ = tz, had_ = true;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneClock() {
        if (had_)
            ::setenv("TZ", saved_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ZoneClock(const ZoneClock&) = delete;
    ZoneClock& operator=(const ZoneClock&) = delete;

private:
    std::string saved_;
    bool had_ = false;
};

class UtcClock : public ZoneClock {
public:
    UtcClock() : ZoneClock("UTC0") {}
};

}  // namespace moltmon
