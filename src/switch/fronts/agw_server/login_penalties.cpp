// The login penalties' table.
#include "switch/fronts/agw_server/login_penalties.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kvx {

int LoginPenalties::placeOf(const char* address) {
    // An empty place first, then the one longest unused; none being checked.
    int free = -1;
    auto before = [&](const Entry& a, const Entry& b) {
        if ((a.address[0] == '\0') != (b.address[0] == '\0')) return a.address[0] == '\0';
        return a.lastAt < b.lastAt;
    };
    for (int i = 0; i < kPlaces; ++i) {
        const Entry& e = entries_[i];
        if (std::strcmp(e.address, address) == 0) return i;
        if (!e.inFlight && (free < 0 || before(e, entries_[free]))) free = i;
    }
    if (free < 0) return -1;
    Entry& e = entries_[free];
    e = Entry{};
    std::snprintf(e.address, sizeof e.address, "%s", address);
    return free;
}

void LoginPenalties::started(int place, uint64_t now) {
    entries_[place].inFlight = true;
    entries_[place].lastAt = now;
}

void LoginPenalties::answered(int place, bool good, uint64_t now) {
    Entry& e = entries_[place];
    e.inFlight = false;
    e.lastAt = now;
    if (good) {
        e.failures = 0;
        e.notBefore = 0;
    } else {
        e.failures = std::min(e.failures + 1, 16);
        e.notBefore = now + std::min(kFirstMs << (e.failures - 1), kLongestMs);
    }
}

}  // namespace kvx
