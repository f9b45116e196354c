// The frame a stand-in TNC hears in the fan-out benchmarks: a UI frame whose
// information field is its number and the time the TNC sent it, so that a
// client can tell what it lost and how long the frame took.
#pragma once
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "bench/bench_clock.h"
#include "common/kiss/kiss_codec.h"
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

// Stamped frames, numbered from 1, sent to a stand-in TNC's KISS socket as
// the frames it hears.
class StampedSender {
public:
    explicit StampedSender(int tnc) : tnc_(tnc) {}
    void hear() {
        const Stamp s{next_++, nowNs()};
        const size_t n = kvx::kiss::encodeFrame(0, frame_, heardFrame(s, frame_, sizeof frame_), wire_, sizeof wire_);
        if (::send(tnc_, wire_, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) std::abort();
    }
    uint64_t next() const { return next_; }  // the number the next frame takes

private:
    int tnc_;
    uint64_t next_ = 1;
    uint8_t frame_[256] = {}, wire_[kvx::kiss::encodedSizeMax(256)] = {};
};

}  // namespace bench
