// The radio ports a station runs, as one set: the TNCs of the settings, or
// the simulator's channel, whose ports share one air and one timeline. The
// set owns its ports; port(i) is radio port i + 1.
#pragma once
#include <memory>
#include <utility>
#include <vector>

#include "switch/radios/radio/radio_port.h"

namespace kvx {

// The monitor's port mask covers 16 radio ports.
constexpr int kMaxRadioPorts = 16;

class RadioSet {
public:
    virtual ~RadioSet() = default;
    virtual int count() const = 0;
    virtual RadioPort& port(int index) = 0;
    virtual const RadioPort& port(int index) const = 0;
};

// Ports that stand each on its own (a TNC apiece).
class OwnedRadios : public RadioSet {
public:
    void add(std::unique_ptr<RadioPort> port) { ports_.push_back(std::move(port)); }
    int count() const override { return static_cast<int>(ports_.size()); }
    RadioPort& port(int index) override { return *ports_[static_cast<size_t>(index)]; }
    const RadioPort& port(int index) const override { return *ports_[static_cast<size_t>(index)]; }

private:
    std::vector<std::unique_ptr<RadioPort>> ports_;
};

}  // namespace kvx
