// Any monitor record through the frame monitor, with any monitor settings.
// Input: byte 0 bit 0 the command-frame setting, bit 1 information shown,
// bit 2 information on a new line; bytes 1-2 the port mask, bytes 3-4 the
// tick count (both low byte first); byte 5 and 6 kept for later; the rest
// is the fetch buffer, cut at 350 bytes and padded with zeros.
//
// Checked besides memory safety (nothing read outside the work copy, no
// shift out of range under the undefined-behaviour sanitizer): a frame that
// is shown ends its text with CR, and no frame writes more than the longest
// the decoder can make of a 340-byte copy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/format/byte_order.h"
#include "common/monitor/monitor.h"
#include "common/platform/memory_clock.h"

namespace {

constexpr size_t kHeaderBytes = 7;
// Far more than any record makes (a 256-byte text, or NODES entries of a
// few dozen cells each for 340 bytes, plus the frame line).
constexpr size_t kMostCharsPerFrame = 4096;

void check(bool holds) {
    if (!holds) std::abort();
}

struct Counting : molt::CharSink {
    void emitChar(uint8_t c) override {
        ++count;
        last = c;
    }
    size_t count = 0;
    uint8_t last = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeaderBytes) return 0;
    molt::MonitorSettings settings;
    settings.monitorOn = 1;
    settings.monitorCommands = data[0] & 1;
    settings.showInfoFrames = (data[0] >> 1) & 1;
    settings.infoOnNewLine = (data[0] >> 2) & 1;
    settings.monitorPortMask = molt::readLittle16(data + 1);
    molt::MemoryClock clock;
    clock.ticks = molt::readLittle16(data + 3);

    uint8_t fetch[molt::kMonitorFetchSize] = {};
    const size_t length = size - kHeaderBytes < sizeof fetch ? size - kHeaderBytes : sizeof fetch;
    std::memcpy(fetch, data + kHeaderBytes, length);

    Counting out;
    molt::Monitor monitor(out, clock, settings);
    monitor.monitorStep(fetch);
    check(out.count <= kMostCharsPerFrame);
    if (out.count != 0) check(out.last == 0x0D);
    return 0;
}
