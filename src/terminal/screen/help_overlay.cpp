// The help's text and its frame.
#include "terminal/screen/help_overlay.h"

#include <cstring>

#include "terminal/screen/screen_image.h"

namespace molt {
namespace {

constexpr uint8_t kTopLeft = 0xDA, kTopRight = 0xBF, kBottomLeft = 0xC0, kBottomRight = 0xD9, kAcross = 0xC4,
                  kDown = 0xB3;
constexpr char kTitle[] = " moltterm keys ";
constexpr int kTextRows = kSessionRows - 2;

constexpr const char* kText[kTextRows] = {
    "",
    "Enter       send the input line up to the cursor, with a CR",
    "ESC         disconnect the link, or give up a connect",
    "Ctrl-Y      end moltterm (and the built-in switch with it)",
    "Ctrl-L      logging on or off (the L in the header)",
    "F1          frame monitor on or off",
    "F2          command frames in the monitor on or off",
    "F3          the monitor's port mask: up to four hex digits, then Enter",
    "F4          ask the switch for a status record",
    "F9          this help",
    "F10         repaint the session window and the monitor pane",
    "PgUp PgDn   15 lines back or forward in the history; End: the newest",
    "F7 F8       the monitor pane's history, back or forward (30 rows or more)",
    "Left Right  move on the input line; Backspace moves left",
    "Ins Del     insert a blank at the cursor, delete the character there",
    "",
    "The next key closes this help and does what it always does.",
    "",
};

}  // namespace

void helpRow(int index, uint8_t (&cells)[kLineCells]) {
    std::memset(cells, ' ', kLineCells);
    if (index == 0 || index == kSessionRows - 1) {
        const bool top = index == 0;
        std::memset(cells + 1, kAcross, kLineCells - 2);
        cells[0] = top ? kTopLeft : kBottomLeft;
        cells[kLineCells - 1] = top ? kTopRight : kBottomRight;
        if (top) std::memcpy(cells + 2, kTitle, sizeof kTitle - 1);
        return;
    }
    cells[0] = cells[kLineCells - 1] = kDown;
    if (index < 1 || index > kTextRows) return;
    const char* text = kText[index - 1];
    const size_t length = std::strlen(text);
    constexpr size_t kMargin = 3;
    constexpr size_t kRoom = kLineCells - 2 * kMargin;
    std::memcpy(cells + kMargin, text, length < kRoom ? length : kRoom);
}

}  // namespace molt
