// The holder list.
#include "switch/host/link_holders.h"

#include <unistd.h>

namespace kvx {

void LinkHolders::add(LinkHolder& holder) {
    for (int i = 0; i < count_; ++i)
        if (holders_[i] == &holder) return;
    if (count_ < kMax) holders_[count_++] = &holder;
}

void LinkHolders::remove(LinkHolder& holder) {
    for (int i = 0; i < count_; ++i)
        if (holders_[i] == &holder) {
            for (int k = i; k + 1 < count_; ++k) holders_[k] = holders_[k + 1];
            holders_[--count_] = nullptr;
            return;
        }
}

void LinkHolders::clear() {
    for (LinkHolder*& h : holders_) h = nullptr;
    count_ = 0;
}

bool LinkHolders::answersTo(const Callsign& call) const {
    for (const LinkHolder* h : *this)
        if (h->answersTo(call)) return true;
    return false;
}

HostPorts* LinkHolders::hostPorts() const {
    for (LinkHolder* h : *this)
        if (HostPorts* ports = h->hostPorts()) return ports;
    return nullptr;
}

bool LinkHolders::tell(std::string_view news, bool& toldOnTerminal) const {
    bool told = false;
    for (LinkHolder* h : *this) told = h->switchNews(news) || told;
    toldOnTerminal = told && ::isatty(STDERR_FILENO);
    return told;
}

}  // namespace kvx
