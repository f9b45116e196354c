// The monitor's text filter keeps every byte but the controls other than LF
// and CR, in order, whichever way the processor takes it, for every place of
// a dropped byte in a block and every length, and stores nothing past the
// room it is given.
#include "common/monitor/shown_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace molt {
namespace {

std::vector<uint8_t> shownBytes(const std::vector<uint8_t>& text) {
    std::vector<uint8_t> kept;
    for (const uint8_t c : text)
        if (c >= 0x20 || c == 0x0A || c == 0x0D) kept.push_back(c);
    return kept;
}

std::vector<uint8_t> filtered(uint8_t* (*store)(const uint8_t*, size_t, uint8_t*), const std::vector<uint8_t>& text) {
    constexpr size_t kRoomPast = 16, kGuard = 32;
    constexpr uint8_t kMark = 0xA5;
    std::vector<uint8_t> room(text.size() + kRoomPast + kGuard, kMark);
    uint8_t* end = store(text.data(), text.size(), room.data());
    for (size_t i = text.size() + kRoomPast; i < room.size(); ++i) EXPECT_EQ(room[i], kMark) << "stored past the room at " << i;
    return std::vector<uint8_t>(static_cast<const uint8_t*>(room.data()), static_cast<const uint8_t*>(end));
}

TEST(ShownText, KeepsAllButControlsOtherThanLineEnds) {
    struct Way {
        const char* name;
        uint8_t* (*store)(const uint8_t*, size_t, uint8_t*);
    };
    const Way ways[] = {{"as the processor takes it", storeShownText}, {"plain", storeShownTextPlain}};
    std::vector<std::vector<uint8_t>> texts;
    // Each byte value of note at every place of texts of 1 to 40 bytes.
    const uint8_t notable[] = {0x00, 0x01, 0x09, 0x0A, 0x0D, 0x1A, 0x1F, 0x20, 0x7F, 0x80, 0xFF};
    for (size_t length = 1; length <= 40; ++length)
        for (const uint8_t byte : notable)
            for (size_t at = 0; at < length; ++at) {
                std::vector<uint8_t> text(length, 'a');
                text[at] = byte;
                texts.push_back(text);
            }
    // Every byte value, in a seeded mix, at lengths about the block's.
    uint32_t state = 12345;
    for (const size_t length : {0u, 15u, 16u, 17u, 31u, 32u, 33u, 255u, 256u}) {
        std::vector<uint8_t> text(length);
        for (uint8_t& c : text) c = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
        texts.push_back(text);
        std::vector<uint8_t> controls(length, 0x01);
        texts.push_back(controls);
    }
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        for (const std::vector<uint8_t>& text : texts) EXPECT_EQ(filtered(way.store, text), shownBytes(text)) << text.size() << " bytes";
    }
}

}  // namespace
}  // namespace molt
