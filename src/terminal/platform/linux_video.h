// Text-mode video on a terminal: the video operations go to an 80x25 cell
// model, and present() shows what changed since the last time. The first
// change after a quiet moment goes out at once; changes that follow within
// an update interval are held and go out together when it ends (see
// UpdatePacing). While more work is known to be waiting (the time slice says
// so), the terminal is brought up to date at most once a frame, so that a
// flood of text costs one repaint a frame instead of one a pass. The
// terminal is taken over at the first video call, not before.
#pragma once
#include <cstdint>
#include <optional>

#include "terminal/platform/linux_cell_screen.h"
#include "terminal/platform/linux_terminal_painter.h"
#include "terminal/platform/linux_terminal.h"
#include "terminal/platform/update_pacing.h"
#include "terminal/platform/video.h"

namespace molt {

class LinuxVideo : public Video, public HeldDisplay {
public:
    // `quiet` and `updateInterval`: the nanoseconds of UpdatePacing while
    // changes come one by one.
    explicit LinuxVideo(LinuxTerminal& terminal, long long quiet = kQuietNanoseconds,
                        long long updateInterval = kUpdateNanoseconds);
    ~LinuxVideo() override;
    LinuxVideo(const LinuxVideo&) = delete;
    LinuxVideo& operator=(const LinuxVideo&) = delete;

    // The cell operations run for every character shown: kept inline.
    void setCursor(uint8_t row, uint8_t column) override {
        takeOver();
        screen_.setCursor(row, column);
    }
    void writeCell(uint8_t character, uint8_t attribute) override {
        takeOver();
        screen_.writeCell(character, attribute);
    }
    void writeCells(uint8_t row, uint8_t column, const uint8_t* characters, uint8_t count,
                    uint8_t attribute) override {
        takeOver();
        screen_.writeCells(row, column, characters, count, attribute);
    }
    void scrollUp(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint8_t lines,
                  uint8_t fill) override;
    void teletype(uint8_t character) override;
    // Brings the terminal up to date when something changed (or the window
    // changed size) and the pacing holds nothing back, and shows the cursor
    // where the video cursor is, held inside the window.
    void present() override;
    // Brings the terminal up to date now, whatever the time since the last.
    void flush() override;
    void setTitle(const uint8_t* text, uint8_t length) override {
        takeOver();
        terminal_.showTitle(text, length);
    }
    // Before the loop waits (when no more work is waiting): shows the
    // changes that are due, and gives the nanoseconds until those held back
    // are, 0 when none are held. Until then nothing new could be shown, so
    // the loop need not wake for the switch: what the switch delivers
    // meanwhile is taken in when the time is up, all of it before the
    // update that shows it (present() leaves that update to the next
    // settle()).
    long long settle();
    // Set while the main loop has more work waiting: present() then holds
    // back changes until a frame has passed since the terminal was last
    // brought up to date.
    void setBusy(bool busy) { busy_ = busy; }

    int windowRows() const override {
        int rows = 0, columns = 0;
        terminal_.windowSize(rows, columns);
        return rows;
    }

    const CellScreen& screen() const { return screen_; }

    // The line shown over the top row while the window is smaller than the
    // text screen, which then shows only in part: its length, 0 when the
    // window is large enough and nothing is shown.
    static constexpr int kSizeHintSize = 64;
    static int sizeHint(int rows, int columns, char (&text)[kSizeHintSize]);

    // The shortest time between two updates of the terminal while busy.
    static constexpr long kFrameNanoseconds = 1'000'000'000 / 60;
    // While changes come one by one: a change this long after the last
    // update goes out at once (a record or a key of a quiet moment); one
    // that comes sooner goes out with the rest at the end of the interval.
    // An update costs a few tens of microseconds, so a busy channel's
    // records, a millisecond or more apart, each go out as they come; only
    // records that crowd closer (several busy ports) share updates, of at
    // most 500 a second, and each line still reaches the screen before it
    // scrolls out of the window.
    static constexpr long kQuietNanoseconds = 500'000;
    static constexpr long kUpdateNanoseconds = 2'000'000;

private:
    void takeOver() {
        if (!takenOver_) {
            takenOver_ = true;
            terminal_.start();
        }
    }
    void update();

    LinuxTerminal& terminal_;
    CellScreen screen_;
    bool takenOver_ = false;
    // Made once the terminal runs: it needs the terminal's description.
    std::optional<TerminalPainter> painter_;
    UpdatePacing pacing_;
    bool busy_ = false;
    bool paced_ = false;  // the loop waits for the pacing, not for the switch
};

}  // namespace molt
