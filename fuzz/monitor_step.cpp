// Any 350-byte record through the frame monitor, with any settings. The
// first three bytes of the input choose the command-frame setting and the
// port mask, the next four the daily tick count; the rest is the record,
// zero-filled to 350 bytes. The record lives in a buffer of exactly 350
// bytes, so a read past it is caught. Checked besides memory safety: a
// monitor that is off writes nothing; a shown frame ends with a CR; the
// text of one record is bounded; the same record gives the same text twice,
// and the ten bytes past the monitor's 340-byte copy make no difference.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "monitor/monitor.h"
#include "pc/memory_clock.h"

namespace {

constexpr size_t kSettingsBytes = 3;
constexpr size_t kTickBytes = 4;
constexpr size_t kMaxText = 4096;  // far more than the longest frame line and NODES list of one record

struct CheckedSink : molt::CharSink {
    void emitChar(uint8_t c) override {
        if (text.size() >= kMaxText) std::abort();  // runaway output
        text += static_cast<char>(c);
    }
    std::string text;
};

std::string show(const uint8_t* record, const molt::MonitorSettings& given, uint32_t ticks) {
    CheckedSink sink;
    molt::MemoryClock clock;
    clock.ticks = ticks;
    molt::MonitorSettings settings = given;
    molt::Monitor monitor(sink, clock, settings);
    monitor.monitorStep(record);
    return sink.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kSettingsBytes + kTickBytes) return 0;
    molt::MonitorSettings settings;
    settings.monitorOn = 1;
    settings.monitorCommands = data[0] & 1;
    settings.monitorPortMask = static_cast<uint16_t>(data[1] | data[2] << 8);
    uint32_t ticks = 0;
    std::memcpy(&ticks, data + kSettingsBytes, kTickBytes);
    data += kSettingsBytes + kTickBytes;
    size -= kSettingsBytes + kTickBytes;

    auto record = std::make_unique<uint8_t[]>(molt::kMonitorFetchSize);
    std::memcpy(record.get(), data, size < molt::kMonitorFetchSize ? size : molt::kMonitorFetchSize);

    const std::string text = show(record.get(), settings, ticks);
    if (!text.empty() && text.back() != '\r') std::abort();
    if (show(record.get(), settings, ticks) != text) std::abort();
    for (int i = molt::kMonitorCopySize; i < molt::kMonitorFetchSize; ++i) record[i] ^= 0xFF;
    if (show(record.get(), settings, ticks) != text) std::abort();

    settings.monitorOn = 0;
    if (!show(record.get(), settings, ticks).empty()) std::abort();
    return 0;
}
