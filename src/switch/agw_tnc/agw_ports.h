// The AGW server's radio ports for the node commands, from its port list,
// in fixed storage.
#pragma once
#include <cstddef>
#include <cstdint>

#include "switch/node/node_radio.h"

namespace kvx {

class AgwPorts {
public:
    static constexpr int kMaxPorts = 16;

    // The port list as the server sends it: "2;Port1 name;Port2 name;"; the
    // first number is the count, and only that many names are taken.
    void setPorts(const uint8_t* text, size_t length);
    int listPorts(PortListing* out, int max) const;
    bool hasPort(uint8_t number) const { return number >= 1 && number <= portCount_; }

private:
    PortListing ports_[kMaxPorts];
    int portCount_ = 0;
};

}  // namespace kvx
