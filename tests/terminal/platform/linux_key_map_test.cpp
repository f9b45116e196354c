// What the terminal's characters and curses key codes mean as PC keystrokes.
#include <curses.h>
#include <gtest/gtest.h>

#include <optional>

#include "terminal/platform/linux_key_map.h"

namespace molt {
namespace {

// Feeds tables of characters and curses key codes to keyForCharacter and keyForCursesKey, and
// compares each answer with an expected code and scan pair, or with no key at all. Both tests hand
// their rows to expectKey and put the row's name in the trace, so a failure tells which row it
// came from. The character table also passes the terminal's backspace byte, because that byte
// decides what 0x08 and 0x7F mean.
constexpr uint8_t kDelIsBackspace = 0x7F;  // kbs=^? (xterm, the Linux console, tmux, screen)
constexpr uint8_t kHIsBackspace = 0x08;    // kbs=^H (vt100)

struct CharacterCase {
    const char* name;
    uint32_t character;
    // With 0x7F here, character 0x7F gives code 0x08 and character 0x08 gives code 0x7F; with 0x08
    // here, each keeps its own value. All four answers have scan 0x0E.
    uint8_t backspaceByte;
    std::optional<KeyStroke> expected;
};

struct CursesCase {
    const char* name;
    int key;
    std::optional<KeyStroke> expected;
};

void expectKey(const std::optional<KeyStroke>& actual, const std::optional<KeyStroke>& expected) {
    // The assertion leaves this helper before an empty optional could be dereferenced below. It
    // returns from the helper alone, so the calling loop still goes on to its next row.
    ASSERT_EQ(actual.has_value(), expected.has_value());
    if (!expected) return;
    EXPECT_EQ(actual->code, expected->code);
    EXPECT_EQ(actual->scan, expected->scan);
}

TEST(KeyMap, CharactersAsPcKeys) {
    const uint8_t d = kDelIsBackspace;
    // The scan names the physical key and the code what it produced: 'a', 'A' and ctrl-a all have
    // scan 0x1E, with codes 0x61, 0x41 and 0x01. Characters with no key of their own, such as
    // 0xE9, give their code page 437 byte with scan 0. U+263A sits at byte 0x01 in that page, so
    // passing it through would look like ctrl-a; it must give no key.
    const CharacterCase cases[] = {
        {"lower-case letter", 'a', d, KeyStroke{'a', 0x1E}},
        {"upper-case letter shares the key", 'A', d, KeyStroke{'A', 0x1E}},
        {"last letter", 'z', d, KeyStroke{'z', 0x2C}},
        {"digit", '1', d, KeyStroke{'1', 0x02}},
        {"zero", '0', d, KeyStroke{'0', 0x0B}},
        {"shifted digit", '@', d, KeyStroke{'@', 0x03}},
        {"blank", ' ', d, KeyStroke{' ', 0x39}},
        {"question mark", '?', d, KeyStroke{'?', 0x35}},
        {"underscore", '_', d, KeyStroke{'_', 0x0C}},
        {"tilde", '~', d, KeyStroke{'~', 0x29}},
        {"enter", 0x0D, d, KeyStroke{0x0D, 0x1C}},
        {"escape", 0x1B, d, KeyStroke{0x1B, 0x01}},
        {"tab", 0x09, d, KeyStroke{0x09, 0x0F}},
        {"ctrl-a", 0x01, d, KeyStroke{0x01, 0x1E}},
        {"ctrl-c is a key", 0x03, d, KeyStroke{0x03, 0x2E}},
        {"ctrl-g", 0x07, d, KeyStroke{0x07, 0x22}},
        {"ctrl-l", 0x0C, d, KeyStroke{0x0C, 0x26}},
        {"ctrl-s", 0x13, d, KeyStroke{0x13, 0x1F}},
        {"ctrl-y", 0x19, d, KeyStroke{0x19, 0x15}},
        {"ctrl-z", 0x1A, d, KeyStroke{0x1A, 0x2C}},
        {"ctrl-backslash", 0x1C, d, KeyStroke{0x1C, 0x2B}},
        {"del is backspace where kbs is del", 0x7F, d, KeyStroke{0x08, 0x0E}},
        {"ctrl-h is then ctrl-backspace", 0x08, d, KeyStroke{0x7F, 0x0E}},
        {"ctrl-h is backspace where kbs is ctrl-h", 0x08, kHIsBackspace, KeyStroke{0x08, 0x0E}},
        {"del is then ctrl-backspace", 0x7F, kHIsBackspace, KeyStroke{0x7F, 0x0E}},
        {"accented letter becomes its code page byte", 0xE9, d, KeyStroke{0x82, 0}},
        {"shade block", 0x2591, d, KeyStroke{0xB0, 0}},
        {"nul", 0x00, d, std::nullopt},
        {"character outside the set", 0x20AC, d, std::nullopt},
        {"low-range glyph is not a control code", 0x263A, d, std::nullopt},
    };
    for (const CharacterCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectKey(keyForCharacter(c.character, c.backspaceByte), c.expected);
    }
}

TEST(KeyMap, CursesKeysAsPcKeys) {
    // Keys without a character have code 0 and are told apart by scan alone, while Enter and
    // Backspace carry their character too. KEY_C3 shares scan 0x51 with Page Down.
    const CursesCase cases[] = {
        {"f1", KEY_F(1), KeyStroke{0, 0x3B}},
        {"f3", KEY_F(3), KeyStroke{0, 0x3D}},
        {"f10", KEY_F(10), KeyStroke{0, 0x44}},
        {"f11 has no key here", KEY_F(11), std::nullopt},
        {"shifted f1 has none either", KEY_F(13), std::nullopt},
        {"page up", KEY_PPAGE, KeyStroke{0, 0x49}},
        {"page down", KEY_NPAGE, KeyStroke{0, 0x51}},
        {"end", KEY_END, KeyStroke{0, 0x4F}},
        {"home", KEY_HOME, KeyStroke{0, 0x47}},
        {"left", KEY_LEFT, KeyStroke{0, 0x4B}},
        {"right", KEY_RIGHT, KeyStroke{0, 0x4D}},
        {"up", KEY_UP, KeyStroke{0, 0x48}},
        {"down", KEY_DOWN, KeyStroke{0, 0x50}},
        {"insert", KEY_IC, KeyStroke{0, 0x52}},
        {"delete", KEY_DC, KeyStroke{0, 0x53}},
        {"keypad enter", KEY_ENTER, KeyStroke{0x0D, 0x1C}},
        {"backspace", KEY_BACKSPACE, KeyStroke{0x08, 0x0E}},
        {"keypad corner", KEY_C3, KeyStroke{0, 0x51}},
        {"back tab", KEY_BTAB, std::nullopt},
        {"mouse", KEY_MOUSE, std::nullopt},
    };
    for (const CursesCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectKey(keyForCursesKey(c.key), c.expected);
    }
}

}  // namespace
}  // namespace molt
