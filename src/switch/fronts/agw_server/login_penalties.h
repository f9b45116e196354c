// What a failed login costs its address, for every front that checks
// passwords (the AGW server, the station page): the next check from that
// address waits a second, doubled with each failure up to half a minute,
// and one check at a time; a good login clears it. A fixed table of the
// addresses seen last; a flood of addresses makes the one longest unused
// give way, never one whose check is under way.
#pragma once
#include <cstdint>

namespace kvx {

class LoginPenalties {
public:
    static constexpr uint64_t kFirstMs = 1000;
    static constexpr uint64_t kLongestMs = 32000;
    static constexpr int kPlaces = 32;

    // The address's place, made if need be; -1 when every place has a check
    // under way.
    int placeOf(const char* address);
    // Whether a check from the place may start at `now`.
    bool mayCheck(int place, uint64_t now) const {
        return !entries_[place].inFlight && now >= entries_[place].notBefore;
    }
    // When the place's wait ends (0: none).
    uint64_t notBefore(int place) const { return entries_[place].notBefore; }
    void started(int place, uint64_t now);
    // The answer, paid by the address even when its client has gone.
    void answered(int place, bool good, uint64_t now);

private:
    struct Entry {
        char address[64] = {};
        int failures = 0;
        uint64_t notBefore = 0;
        uint64_t lastAt = 0;
        bool inFlight = false;
    };
    Entry entries_[kPlaces];
};

}  // namespace kvx
