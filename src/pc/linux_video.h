// Text-mode video on a terminal: the video operations go to an 80x25 cell
// model, and present() shows what changed since the last time. The terminal
// is taken over at the first video call, not before.
#pragma once
#include <cstdint>

#include "pc/linux_cell_screen.h"
#include "pc/linux_terminal.h"
#include "pc/video.h"

namespace molt {

class LinuxVideo : public Video {
public:
    explicit LinuxVideo(LinuxTerminal& terminal) : terminal_(terminal) {}

    void setCursor(uint8_t row, uint8_t column) override;
    void writeCell(uint8_t character, uint8_t attribute) override;
    void scrollUp(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint8_t lines,
                  uint8_t fill) override;
    void teletype(uint8_t character) override;
    // Brings the terminal up to date, only when something changed (or the
    // window changed size), and shows the cursor where the video cursor is,
    // held inside the window.
    void present() override;

    const CellScreen& screen() const { return screen_; }

private:
    void prepare();
    void drawRow(int row, int width);
    int16_t colourPair(uint8_t attribute);

    static constexpr int kColourCombinations = 16 * 8;  // foreground 0-15, background 0-7

    LinuxTerminal& terminal_;
    CellScreen screen_;
    bool prepared_ = false;
    char32_t glyphs_[256] = {};
    int16_t pairs_[kColourCombinations] = {};  // 0: not set up yet
    int16_t nextPair_ = 1;
};

}  // namespace molt
