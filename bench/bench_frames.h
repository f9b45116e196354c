// The frames the benchmarks decode: one builder per kind of traffic a busy
// channel carries (text in I frames, UI beacons, RR acknowledgements, NODES
// broadcasts, NET/ROM INFO and IP over NET/ROM), each varied by a serial
// number so that no two consecutive frames are the same text.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/monitor/monitor_record.h"

namespace molt::bench {

enum class FrameKind : uint8_t { IText, UI, RR, Nodes, NetRomInfo, Ip };
constexpr int kFrameKinds = 6;
constexpr int kNodesEntries = 10;
// Large enough for every frame built here (the NODES broadcast is the longest).
constexpr size_t kMaxBenchFrame = 256;

const char* frameKindName(FrameKind kind);

// Writes the AX.25 frame (addresses, control, PID, information; no FCS) into
// `out` and returns its length.
size_t makeFrame(FrameKind kind, uint32_t serial, uint8_t (&out)[kMaxBenchFrame]);

// A UI frame whose text begins with `mark` (copied as it is, up to its
// end), from a station, to a destination and by a path that vary with
// `serial`, and with text after the mark that varies too, as the frames of
// many stations heard in turn do: the lines it makes differ from one record
// to the next in most of their cells, not just in the mark.
size_t makeMarkedFrame(uint32_t serial, const char* mark, uint8_t (&out)[kMaxBenchFrame]);

// The kind of the frame at position `serial` of a mixed capture: mostly text
// and acknowledgements, as on a channel with a few connections and a node.
FrameKind mixedKind(uint32_t serial);

// The whole monitor record of a frame, heard on `port` with the tick stamp.
void makeRecord(FrameKind kind, uint32_t serial, uint8_t port, uint16_t tickStamp,
                uint8_t (&out)[kMonitorFetchSize]);

}  // namespace molt::bench
