// The PC keys the terminal can deliver, with the scan codes of a US PC
// keyboard. Shifted characters share the scan code of their key; Ctrl
// letters carry the scan code of the letter.
#include "terminal/platform/linux_key_map.h"

#include <curses.h>

#include "common/platform/linux_cp437.h"

namespace molt {
namespace {

constexpr uint8_t kBackspace = 0x08, kTab = 0x09, kEnter = 0x0D, kEsc = 0x1B, kDelete = 0x7F;
constexpr uint8_t kTabScan = 0x0F;

// Scan codes of the printable ASCII characters, 0x20 to 0x7E.
constexpr uint8_t kPrintableScan[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //  !"#$%&'
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 01234567
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 89:;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ABCDEFG
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // HIJKLMNO
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // PQRSTUVW
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // XYZ[\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // `abcdefg
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // hijklmno
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // pqrstuvw
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // xyz{|}~
};

struct CursesKey {
    int key;
    KeyStroke stroke;
};

}  // namespace

std::optional<KeyStroke> keyForCharacter(uint32_t character, uint8_t backspaceByte) {
    if (character == kBackspace || character == kDelete) {
        const uint8_t code = character == backspaceByte ? kBackspace : kDelete;
        return KeyStroke{code, scan::Backspace};
    }
    if (character == kEnter) return KeyStroke{kEnter, scan::Enter};
    if (character == kEsc) return KeyStroke{kEsc, scan::Esc};
    if (character == kTab) return KeyStroke{kTab, kTabScan};
    const uint8_t code = static_cast<uint8_t>(character);
    // Ctrl-A to Ctrl-Z carry the scan code of their letter; Ctrl-\ Ctrl-]
    // Ctrl-^ and Ctrl-_ that of their key.
    if (character >= 0x01 && character <= 0x1F) return KeyStroke{code, kPrintableScan[character + 0x40 - 0x20]};
    if (character >= 0x20 && character <= 0x7E) return KeyStroke{code, kPrintableScan[character - 0x20]};
    if (character < 0x80) return std::nullopt;  // NUL
    const int upper = cp437UpperByte(static_cast<char32_t>(character));
    if (upper < 0) return std::nullopt;
    return KeyStroke{static_cast<uint8_t>(upper), 0};
}

std::optional<KeyStroke> keyForCursesKey(int key) {
    static constexpr CursesKey kKeys[] = {
        {KEY_PPAGE, {0, scan::PgUp}},      {KEY_NPAGE, {0, scan::PgDn}},
        {KEY_HOME, {0, scan::Home}},       {KEY_END, {0, scan::End}},
        {KEY_LEFT, {0, scan::Left}},       {KEY_RIGHT, {0, scan::Right}},
        {KEY_UP, {0, scan::Up}},           {KEY_DOWN, {0, scan::Down}},
        {KEY_IC, {0, scan::Ins}},          {KEY_DC, {0, scan::Del}},
        // The corners of the keypad, where a terminal reports them as such.
        {KEY_A1, {0, scan::Home}},         {KEY_A3, {0, scan::PgUp}},
        {KEY_C1, {0, scan::End}},          {KEY_C3, {0, scan::PgDn}},
        {KEY_ENTER, {kEnter, scan::Enter}}, {KEY_BACKSPACE, {kBackspace, scan::Backspace}},
    };
    if (key >= KEY_F(1) && key <= KEY_F(10))
        return KeyStroke{0, static_cast<uint8_t>(scan::F1 + (key - KEY_F(1)))};
    for (const CursesKey& k : kKeys)
        if (k.key == key) return k.stroke;
    return std::nullopt;
}

}  // namespace molt
