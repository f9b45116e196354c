// What every backend does when a host port asks for its received data. The
// switch's own raw records begin 0xAA 0xAA; a far station's data may hold
// any bytes, so a delivery of it never begins with that pair: a leading
// 0xAA goes alone, and what follows it starts the next delivery. Anything
// else goes whole, up to the capacity the terminal gave.
//
// A capture file that failed is told once, as a line of the switch's own,
// to a host port that is attached, has no link (the line would otherwise
// land amid a far station's data) and has taken all it had before.
#pragma once
#include <cstddef>
#include <cstdint>

#include "switch/capture/capture_file.h"
#include "switch/host/byte_queue.h"
#include "common/host/host_interface.h"

namespace kvx {

using molt::kRawRecordLead;

// Moves one delivery from `queue` to `buffer`; its length (0: nothing, or
// no capacity).
template <size_t Capacity>
uint16_t takeDelivery(ByteQueue<Capacity>& queue, uint8_t* buffer, uint16_t capacity) {
    if (queue.empty() || capacity == 0) return 0;
    const size_t most = queue.front() == kRawRecordLead ? 1 : capacity;
    return static_cast<uint16_t>(queue.pop(buffer, most));
}

// What the capture-report rule needs to know of a host port.
struct HostPortView {
    bool attached = false;
    bool linked = false;
    bool tookAll = false;  // nothing received is waiting for it
};

inline bool captureReportDue(const CaptureFile* capture, const HostPortView& port) {
    return capture != nullptr && capture->reportPending() && port.attached && !port.linked && port.tookAll;
}

// The report, where it is due, into `buffer`; its length, else 0.
inline uint16_t takeCaptureReport(CaptureFile* capture, const HostPortView& port, uint8_t* buffer,
                                  uint16_t capacity) {
    return captureReportDue(capture, port) ? capture->takeReport(buffer, capacity) : 0;
}

}  // namespace kvx
