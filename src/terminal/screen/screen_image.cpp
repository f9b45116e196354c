#include "terminal/screen/screen_image.h"

#include <cstring>

namespace molt {

namespace {
constexpr char kTitle[] = "ZELKA PACKET SYSTEM";
constexpr char kDateTimeTemplate[] = "DD/MM/YY  HH:MM:SS";
constexpr char kStatusText[] =
    "ESC=DISC  F1=MON-OFF  F2=MCOM-ON   F3=MMASK-FFFF      LAST 00:00 THIS 00:00";
constexpr int kStatusTextColumn = 4;
}  // namespace

void ScreenImage::reset() {
    std::memset(header, ' ', 80);
    std::memcpy(header, kTitle, sizeof kTitle - 1);
    header[cell::kLogFlag] = 0x00;
    std::memcpy(header + cell::kDateTime, kDateTimeTemplate, cell::kDateTimeLength);
    std::memset(header + 80, kDoubleRule, 80);

    std::memset(bottom, kDoubleRule, 80);
    std::memset(bottom + cell::kInputLine, ' ', 80);
    std::memset(bottom + cell::kStatusLine, 0x00, 80);
    std::memcpy(bottom + cell::kStatusLine + kStatusTextColumn, kStatusText, sizeof kStatusText - 1);
}

}  // namespace molt
