// The monitor pane of a tall window: below the status line a rule, then the
// monitor's lines on their own, newest at the bottom, from a history of
// their own that F7 and F8 page through. The history is kept whatever the
// window's size, so that a window grown tall shows the monitor's recent
// lines at once.
#pragma once
#include <cstdint>

#include "terminal/platform/video.h"
#include "terminal/screen/output_lane.h"
#include "terminal/screen/screen.h"
#include "terminal/screen/scrollback.h"

namespace molt {

constexpr int kPaneRuleRow = kScreenRows;
constexpr int kPaneTopRow = kScreenRows + 1;
// The pane's lines: a window of 30 rows shows 4, one of kVideoRows or more
// shows the most.
constexpr int kPaneMostRows = kVideoRows - kPaneTopRow;
constexpr int kPaneLines = 400;

// The rows of the pane's lines in a window of `windowRows`; 0 for none.
constexpr int paneRowsFor(int windowRows) {
    return windowRows < kTallWindowRows ? 0 : videoRowsShown(windowRows) - kPaneTopRow;
}

class PaneRing : public LineRing {
public:
    PaneRing() { reset(); }
    void reset();

    // The line `back` lines before the output line (0: the output line).
    const uint8_t* lineBack(int back) const { return lines_[(output_ + kPaneLines - back) % kPaneLines]; }
    uint8_t* outputLine() override { return lines_[output_]; }
    void advance() override;
    bool live() const override { return viewBack == 0; }

    // How many lines the view's foot stands before the output line.
    int viewBack = 0;

private:
    uint8_t lines_[kPaneLines][kLineCells];
    int output_ = 0;
};

class MonitorPane : public LineView {
public:
    explicit MonitorPane(Screen& screen) : screen_(screen) {}
    MonitorPane(const MonitorPane&) = delete;
    MonitorPane& operator=(const MonitorPane&) = delete;

    PaneRing& ring() { return ring_; }
    // The rule and the lines in view, whole: live in cyan, history yellow.
    void drawPane();
    // F7 and F8: a page back, a page forward (the newest lines at the last).
    void pageBack();
    void pageForward();

    void drawLiveChar(uint8_t c) override;
    void drawLiveRun(uint8_t column, const uint8_t* cells, uint8_t count) override;
    void scrollOneLine() override;

private:
    int rows() const { return screen_.flags().paneRows; }
    bool hidden() const { return rows() == 0 || screen_.flags().screenSuppressed; }
    uint8_t footRow() const { return static_cast<uint8_t>(kPaneTopRow + rows() - 1); }
    int page() const { return rows() > 1 ? rows() - 1 : 1; }
    int mostBack() const { return kPaneLines - rows(); }

    Screen& screen_;
    PaneRing ring_;
};

}  // namespace molt
