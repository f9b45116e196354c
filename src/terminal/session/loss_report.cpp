#include "terminal/session/loss_report.h"

#include "common/format/format.h"

namespace molt {

namespace {
constexpr uint8_t kCR = 0x0D;

uint32_t addCapped(uint32_t a, uint32_t b) { return b > UINT32_MAX - a ? UINT32_MAX : a + b; }
}  // namespace

void LossReport::check() {
    const SwitchLosses lost = host_.takeLosses();
    const bool anything = lost.monitorRecords != 0 || lost.receivedBytes != 0;
    if (!anything && !inStretch_) return;
    const uint64_t now = clock_.milliseconds();
    if (anything) {
        stretch_.monitorRecords = addCapped(stretch_.monitorRecords, lost.monitorRecords);
        stretch_.receivedBytes = addCapped(stretch_.receivedBytes, lost.receivedBytes);
        lastLossMs_ = now;
        if (!inStretch_) {
            inStretch_ = true;
            stretchStartMs_ = now;
        }
    }
    if (now - lastLossMs_ >= kQuietMs || now - stretchStartMs_ >= kLongestStretchMs) report();
}

void LossReport::report() {
    reportLine(stretch_.monitorRecords, " monitor record lost", " monitor records lost");
    reportLine(stretch_.receivedBytes, " byte of received text lost", " bytes of received text lost");
    stretch_ = {};
    inStretch_ = false;
}

void LossReport::reportLine(uint32_t count, const char* one, const char* many) {
    if (count == 0) return;
    // The terminal's own line: received text neither shares it nor can
    // backspace into it.
    output_.beginLine();
    printString(output_, "*** ");
    printDecimal32(output_, count);
    printString(output_, count == 1 ? one : many);
    output_.emitChar(kCR);
}

}  // namespace molt
