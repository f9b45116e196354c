// Keys from the terminal input, and what an ESC followed by more input means.
#include "terminal/platform/linux_keyboard.h"

#include <optional>

#include "terminal/platform/linux_key_map.h"

namespace molt {
namespace {

constexpr uint32_t kEsc = 0x1B;
constexpr uint32_t kControlSequence = '[';  // ESC [ parameters... final
constexpr uint32_t kSingleShift = 'O';      // ESC O one character

bool isCharacter(const TerminalInput& in) { return in.kind == TerminalInput::Kind::Character; }

}  // namespace

bool LinuxKeyboard::keyWaiting() { return hasNext_ || take(false); }

KeyStroke LinuxKeyboard::readKey() {
    if (!hasNext_ && !take(true)) return {0x0D, scan::Enter};
    hasNext_ = false;
    keyRead_ = true;
    return next_;
}

bool LinuxKeyboard::closed() {
    if (!hasNext_ && !closed_) take(false);
    return closed_ && !hasNext_;
}

TerminalInput LinuxKeyboard::next(bool wait) {
    const TerminalInput in = input_.readInput(wait);
    lastLookEmpty_ = in.kind == TerminalInput::Kind::None;
    if (!lastLookEmpty_) quiet_ = false;
    return in;
}

bool LinuxKeyboard::take(bool wait) {
    if (!wait && quiet_) return false;
    while (!hasNext_ && !closed_) {
        const TerminalInput in = next(wait);
        std::optional<KeyStroke> key;
        switch (in.kind) {
        case TerminalInput::Kind::None:
            return false;
        case TerminalInput::Kind::Closed:
            closed_ = true;
            return false;
        case TerminalInput::Kind::Character:
            if (in.value == kEsc && followedAtOnce()) continue;
            key = keyForCharacter(in.value, input_.backspaceByte());
            break;
        case TerminalInput::Kind::Key:
            key = keyForCursesKey(static_cast<int>(in.value));
            break;
        }
        if (key) {
            next_ = *key;
            hasNext_ = true;
        }
    }
    return hasNext_;
}

// The terminal input has already waited the escape delay for a key sequence;
// whatever is there now came with the ESC and is taken with it.
// More ESCs may come first (Alt with a key whose sequence starts with ESC).
bool LinuxKeyboard::followedAtOnce() {
    bool followed = false;
    for (;;) {
        const TerminalInput in = next(false);
        if (in.kind == TerminalInput::Kind::Closed) closed_ = true;
        if (in.kind != TerminalInput::Kind::Character && in.kind != TerminalInput::Kind::Key) return followed;
        if (isCharacter(in) && in.value == kEsc) {
            followed = true;
            continue;
        }
        if (isCharacter(in) && (in.value == kControlSequence || in.value == kSingleShift)) skipControlSequence(in.value);
        return true;
    }
}

void LinuxKeyboard::skipControlSequence(uint32_t introducer) {
    if (introducer == kSingleShift) {
        next(false);
        return;
    }
    // Parameter and intermediate bytes (0x20-0x3F), then one final byte.
    for (;;) {
        const TerminalInput in = next(false);
        if (!isCharacter(in) || in.value < 0x20 || in.value > 0x3F) return;
    }
}

}  // namespace molt
