// The rules of a lane: each piece of plain text in one copy and one draw,
// line ends filled with blanks, commits when the next text comes.
#include "terminal/screen/output_lane.h"

#include <cstring>

namespace molt {

namespace {
constexpr uint8_t kCtrlZ = 0x1A;
constexpr uint8_t kCR = 0x0D;
constexpr char kReportLead[] = "*** ";
// How many of the first `count` bytes come before a CR or a Ctrl-Z.
size_t plainRun(const uint8_t* text, size_t count) {
    const void* cr = std::memchr(text, kCR, count);
    if (cr != nullptr) count = static_cast<size_t>(static_cast<const uint8_t*>(cr) - text);
    const void* ctrlZ = std::memchr(text, kCtrlZ, count);
    if (ctrlZ != nullptr) count = static_cast<size_t>(static_cast<const uint8_t*>(ctrlZ) - text);
    return count;
}

}  // namespace

void OutputLane::receivedChars(const uint8_t* text, size_t count) {
    putRun(text, count);
    // The switch's own reports come in among the far station's text, and
    // the far station's bytes follow them: a line that the switch began as a
    // report is the switch's word, as kept as the terminal's own.
    if (ring_.outputColumn >= sizeof kReportLead - 1 &&
        std::memcmp(ring_.outputLine(), kReportLead, sizeof kReportLead - 1) == 0 &&
        (reportLine_ || ring_.keptColumn == 0)) {
        reportLine_ = true;
        keep();
    }
}

bool OutputLane::receivedBackspace() {
    if (ring_.outputColumn <= ring_.keptColumn || ring_.outputColumn == kLineCells) return false;
    --ring_.outputColumn;
    return true;
}

void OutputLane::put(uint8_t c) {
    if (c == kCtrlZ) c = ' ';
    if (ring_.outputColumn == kLineCells) commitLine();
    ring_.outputLine()[ring_.outputColumn] = c;
    if (ring_.live()) view_.drawLiveChar(c);
    ++ring_.outputColumn;
}

void OutputLane::putRun(const uint8_t* text, size_t count) {
    // What put does, a piece at a time: each piece of plain characters
    // stops at the end of the line or before a CR or a Ctrl-Z, which go
    // one at a time.
    size_t i = 0;
    while (i < count) {
        const uint8_t column = ring_.outputColumn;
        if (text[i] == kCR || text[i] == kCtrlZ || column == kLineCells) {
            if (text[i] == kCR)
                end();
            else
                put(text[i]);
            ++i;
            continue;
        }
        const size_t room = static_cast<size_t>(kLineCells - column);
        const size_t n = plainRun(text + i, count - i < room ? count - i : room);
        uint8_t* cells = ring_.outputLine() + column;
        std::memcpy(cells, text + i, n);
        if (ring_.live()) view_.drawLiveRun(column, cells, static_cast<uint8_t>(n));
        ring_.outputColumn = static_cast<uint8_t>(column + n);
        i += n;
    }
}

void OutputLane::end() {
    const uint8_t column = ring_.outputColumn;
    if (column == 0 || column == kLineCells) {
        commitLine();
        return;
    }
    // The rest of the line in blanks, drawn as put would draw them.
    uint8_t* cells = ring_.outputLine() + column;
    const uint8_t count = static_cast<uint8_t>(kLineCells - column);
    std::memset(cells, ' ', count);
    if (ring_.live()) view_.drawLiveRun(column, cells, count);
    ring_.outputColumn = kLineCells;
}

void OutputLane::commitLine() {
    logOutputLine();
    ring_.advance();
    ring_.outputColumn = 0;
    ring_.keptColumn = 0;
    reportLine_ = false;
    logged_ = false;
    ++commits_;
    if (ring_.live()) view_.scrollOneLine();
}

void OutputLane::logFinishedLine() {
    if (ring_.outputColumn == kLineCells) logOutputLine();
}

void OutputLane::logOutputLine() {
    if (log_ == nullptr || logged_) return;
    logged_ = true;
    if (image_.loggingOn()) log_->logOutputLine(ring_.outputLine());
}

}  // namespace molt
