// The pane's ring of lines and its drawing in the rows below the screen.
#include "terminal/screen/monitor_pane.h"

#include <cstring>

namespace molt {

namespace {
constexpr char kLabel[] = " MONITOR ";
constexpr int kLabelColumn = 3;
}  // namespace

void PaneRing::reset() {
    std::memset(lines_, ' ', sizeof lines_);
    output_ = 0;
    outputColumn = 0;
    keptColumn = 0;
    viewBack = 0;
}

void PaneRing::advance() {
    output_ = (output_ + 1) % kPaneLines;
    std::memset(outputLine(), ' ', kLineCells);
}

void MonitorPane::drawPane() {
    if (hidden()) return;
    // A shorter window than the last may have left the view too far back.
    if (ring_.viewBack > mostBack()) ring_.viewBack = mostBack();
    Video& video = screen_.video();
    const DisplayFlags& flags = screen_.flags();
    uint8_t rule[kLineCells];
    std::memset(rule, kDoubleRule, sizeof rule);
    std::memcpy(rule + kLabelColumn, kLabel, sizeof kLabel - 1);
    video.writeCells(kPaneRuleRow, 0, rule, kLineCells, flags.monoMode ? attr::LightGrey : attr::Red);
    uint8_t attribute = ring_.live() ? attr::Cyan : attr::Yellow;
    if (flags.monoMode) attribute = attr::LightGrey;
    for (int i = 0; i < rows(); ++i)
        video.writeCells(static_cast<uint8_t>(kPaneTopRow + i), 0, ring_.lineBack(ring_.viewBack + rows() - 1 - i),
                         kLineCells, attribute);
    screen_.placeInputCursor();
}

void MonitorPane::pageBack() {
    if (rows() == 0) return;
    int back = ring_.viewBack + page();
    if (back > mostBack()) back = mostBack();
    if (back == ring_.viewBack) return;
    ring_.viewBack = back;
    drawPane();
}

void MonitorPane::pageForward() {
    if (rows() == 0 || ring_.viewBack == 0) return;
    ring_.viewBack = ring_.viewBack > page() ? ring_.viewBack - page() : 0;
    drawPane();
}

void MonitorPane::drawLiveChar(uint8_t c) { drawLiveRun(ring_.outputColumn, &c, 1); }

void MonitorPane::drawLiveRun(uint8_t column, const uint8_t* cells, uint8_t count) {
    if (hidden() || count == 0) return;
    screen_.video().writeCells(footRow(), column, cells, count, screen_.flags().liveAttribute);
    screen_.placeInputCursor();
}

void MonitorPane::scrollOneLine() {
    if (hidden()) return;
    screen_.video().scrollUp(kPaneTopRow, 0, footRow(), kScreenColumns - 1, 1, attr::Green);
}

}  // namespace molt
