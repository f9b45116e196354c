// The characters of the fixed screen rows: the two header rows at the top and
// the three bottom rows (rule, input line, status line). Colours are never
// stored here; each draw gives its own attribute.
#pragma once
#include <cstdint>

namespace molt {

namespace attr {
constexpr uint8_t Red = 0x04;        // header and bottom rows
constexpr uint8_t Yellow = 0x0E;     // timer field, history, live text
constexpr uint8_t Cyan = 0x03;       // live view drawn whole
constexpr uint8_t Green = 0x02;      // fill of cleared and scrolled rows
constexpr uint8_t LightGrey = 0x07;  // every block draw in monochrome
constexpr uint8_t White = 0x0F;      // live text in monochrome
constexpr uint8_t Help = 0x1F;       // the help over the session window
constexpr uint8_t HelpMono = 0x70;   // ...in monochrome: reverse
}  // namespace attr

constexpr uint8_t kDoubleRule = 0xCD;
constexpr int kSessionTopRow = 2;
constexpr int kSessionBottomRow = 21;
constexpr int kSessionRows = 20;
constexpr int kInputRow = 23;
constexpr int kStatusRow = 24;

// Cell positions. Header cells count from row 0 column 0; bottom cells from
// row 22 column 0, so that a position past column 79 runs on into the next row.
namespace cell {
constexpr int kHeaderCells = 160;
constexpr int kBottomCells = 240;
constexpr int kCallsign = 32;      // 10 cells
constexpr int kCallsignLength = 10;
constexpr int kSessionInfo = 42;   // 14 cells
constexpr int kSessionInfoLength = 14;
constexpr int kLogFlag = 60;
constexpr int kDateTime = 62;      // 18 cells, "DD/MM/YY  HH:MM:SS"
constexpr int kDateTimeLength = 18;

constexpr int kInputLine = 80;     // bottom cell of row 23, column 0
constexpr int kStatusLine = 160;   // bottom cell of row 24, column 0
constexpr int kMonitorState = kStatusLine + 22;   // "FF" or "N "
constexpr int kCommandState = kStatusLine + 35;   // "FF" or "N "
constexpr int kPortMask = kStatusLine + 48;       // four hex digits
constexpr int kTimerField = kStatusLine + 58;     // 21 cells
constexpr int kTimerFieldLength = 21;
constexpr int kLastValue = kStatusLine + 63;      // mm:ss
constexpr int kThisValue = kStatusLine + 74;      // mm:ss
}  // namespace cell

constexpr uint8_t kLogFlagOn = 'L';

struct ScreenImage {
    uint8_t header[cell::kHeaderCells];
    uint8_t bottom[cell::kBottomCells];

    ScreenImage() { reset(); }
    void reset();

    uint8_t* inputLine() { return bottom + cell::kInputLine; }
    // loggingOn is the log flag cell itself.
    bool loggingOn() const { return header[cell::kLogFlag] == kLogFlagOn; }
    void toggleLogging() { header[cell::kLogFlag] ^= kLogFlagOn; }
};

}  // namespace molt
