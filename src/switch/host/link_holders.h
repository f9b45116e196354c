// The holders a backend offers its links to, in the order they were added
// (the host ports first), and the switch's news to them: every backend
// keeps them alike.
#pragma once
#include <string_view>

#include "switch/host/switch_backend.h"

namespace kvx {

class LinkHolders {
public:
    static constexpr int kMax = 4;

    void add(LinkHolder& holder);
    // Takes it out, keeping the order of the rest.
    void remove(LinkHolder& holder);
    void clear();

    LinkHolder* const* begin() const { return holders_; }
    LinkHolder* const* end() const { return holders_ + count_; }
    bool answersTo(const Callsign& call) const;
    // The holder that is the host ports, or null.
    HostPorts* hostPorts() const;

    // The news goes to the operators; true when one was told. While a
    // terminal runs, standard error is its screen, so the caller writes to
    // standard error only when nobody was told or it is no terminal
    // (toldOnTerminal false).
    bool tell(std::string_view news, bool& toldOnTerminal) const;

private:
    LinkHolder* holders_[kMax] = {};
    int count_ = 0;
};

}  // namespace kvx
