// The frame a stand-in TNC hears in the fan-out benchmarks: a UI frame whose
// information field is its number and the time the TNC sent it, so that a
// client can tell what it lost and how long the frame took.
#pragma once
#include <cstddef>
#include <cstdint>

#include "switch/link/callsign.h"
#include "switch/link/frame_builder.h"

namespace bench {

struct Stamp {
    uint64_t k = 0, sentNs = 0;
};

inline size_t heardFrame(const Stamp& s, uint8_t* out, size_t capacity) {
    kvx::Callsign to, from;
    kvx::parseCallsign("APRS", to);
    kvx::parseCallsign("W2XYZ", from);
    kvx::ax25::FrameBuilder b(out, capacity);
    b.addresses(to, from, kvx::ax25::Role::Command, nullptr, 0);
    b.control(kvx::ax25::uControl(kvx::ax25::Unnumbered::UI, false)).pid(kvx::ax25::kPidNoLayer3);
    b.bytes(&s, sizeof s);
    return b.size();
}

}  // namespace bench
