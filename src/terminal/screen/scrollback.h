// The session window's history: 180 lines of 80 cells, line 179 the output
// line where new text is written. Kept as a ring, so that committing a line
// moves one index instead of 14,320 bytes.
#pragma once
#include <cstdint>

namespace molt {

constexpr int kScrollbackLines = 180;
constexpr int kLineCells = 80;
constexpr uint8_t kLiveViewTop = 160;
constexpr uint8_t kPageLines = 15;
constexpr uint8_t kOldestViewTop = 10;

// Lines as text comes into them: the newest, the output line, takes the
// text; advance() commits it and opens the next. The session window's
// history and the monitor pane's are both kept this way.
class LineRing {
public:
    virtual uint8_t* outputLine() = 0;
    // Drops the oldest line and opens a blank output line.
    virtual void advance() = 0;
    // Whether the newest lines are in view, so that text is drawn as it comes.
    virtual bool live() const = 0;

    uint8_t outputColumn = 0;  // 0 to 80
    // The output line's cells before this column hold the terminal's own
    // text (an echoed line, a report, a monitor line): a received backspace
    // stops here, so a far station can never rewrite what the operator sent.
    uint8_t keptColumn = 0;

protected:
    ~LineRing() = default;
};

class Scrollback : public LineRing {
public:
    Scrollback() { reset(); }
    void reset();

    // Line 0 is the oldest, line 179 the output line.
    const uint8_t* line(int index) const { return lines_[(first_ + index) % kScrollbackLines]; }
    // Written to for every character shown: its place in the ring is kept.
    uint8_t* outputLine() override { return lines_[output_]; }
    const uint8_t* outputLine() const { return lines_[output_]; }
    void advance() override;
    bool live() const override { return viewTop == kLiveViewTop; }

    uint8_t viewTop = kLiveViewTop;  // 160 - 15k, k = 0..10

private:
    uint8_t lines_[kScrollbackLines][kLineCells];
    int first_ = 0;
    int output_ = kScrollbackLines - 1;  // (first_ + 179) % 180
};

}  // namespace molt
