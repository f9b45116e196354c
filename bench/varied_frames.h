// The varied corpus for the offline decoder's measurement: a seeded stream of
// frames of every kind the monitor decodes, unlike the easy mix of
// bench_frames.h. Every control kind (I, UI, RR, RNR, REJ, SREJ, SABM, UA,
// DISC, DM, FRMR, SABME, XID, TEST, with both C/R versions and the poll/final
// bit), digipeater paths of 0 to 7 (some repeated), NET/ROM of every opcode
// 0 to 15 with its flag bits, NODES broadcasts of 0 to 14 entries, IP and
// ARP over AX.25, IP over NET/ROM, and text of every byte value at lengths up
// to the longest frame a monitor record holds.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/monitor/monitor_record.h"

namespace molt::bench {

constexpr size_t kMaxVariedFrame = record::kMaxFrameLength;

enum class VariedKind : uint8_t { IText, UIText, Supervisory, Unnumbered, NetRom, Nodes, Ip, Arp };
constexpr int kVariedKinds = 8;

const char* variedKindName(VariedKind kind);
// The kind of that name ("I_text", "NODES", ...); false when none is.
bool variedKindNamed(const char* name, VariedKind& kind);

class VariedFrames {
public:
    explicit VariedFrames(uint64_t seed) : state_(seed) {}

    // The next frame of the mix: mostly text and acknowledgements, as on a
    // busy channel, with every other kind in proportion.
    size_t next(uint8_t (&out)[kMaxVariedFrame]) { return make(pickKind(), out); }
    // A frame of one kind, its details drawn from the stream.
    size_t make(VariedKind kind, uint8_t (&out)[kMaxVariedFrame]);

private:
    class Writer;
    uint32_t draw();
    uint32_t below(uint32_t bound) { return static_cast<uint32_t>((uint64_t{draw()} * bound) >> 32); }
    VariedKind pickKind();
    // The address field: destination, source and a path of 0 to 7 digipeaters.
    void addresses(Writer& w);
    // An information field of `length` bytes of one of the text styles.
    void text(Writer& w, size_t length);
    size_t textLength(size_t room);
    void netRom(Writer& w);
    void nodes(Writer& w);

    uint64_t state_;
};

}  // namespace molt::bench
