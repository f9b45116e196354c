// kvxswitch --status: asks the switch at a socket what its host ports are
// doing and prints its answer, after the same trust check a terminal makes.
#pragma once
#include <string>

#include "common/platform/monotonic_clock.h"
#include "switch/fronts/resident/resident_settings.h"

namespace kvx {

// The program's exit status: 0 when the switch answered in full.
int askStatus(const std::string& path, const ResidentSettings& settings, molt::MonotonicClock& clock);

}  // namespace kvx
