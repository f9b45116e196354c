// The keyboard over scripted terminal input: ESC alone and ESC with more
// input, the lookahead, waiting, and the end of input.
#include <curses.h>
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "terminal/platform/linux_keyboard.h"

namespace molt {
namespace {

using Kind = TerminalInput::Kind;

TerminalInput ch(uint32_t c) { return {Kind::Character, c}; }
// Curses keys travel in the same value field as characters, so the kind alone tells a key code
// from a character with the same number.
TerminalInput key(int k) { return {Kind::Key, static_cast<uint32_t>(k)}; }
// A pause in a script marks where a burst of input ends. ESC, pause, 'b' is two keys, while ESC
// directly followed by 'x' is an Alt combination that gives none.
const TerminalInput kPause{Kind::None, 0};  // nothing there at that read
const TerminalInput kHangup{Kind::Closed, 0};

// Terminal input read in order; past the end it has nothing, or has gone.
class ScriptedInput : public TerminalInputSource {
public:
    explicit ScriptedInput(std::vector<TerminalInput> script, bool closes = false)
        : items(script.begin(), script.end()), closeAtEnd(closes) {}
    TerminalInput readInput(bool wait) override {
        // Waiting and non-waiting reads are counted apart, so a test can show that a call did not
        // wait, or did not ask the source at all.
        if (wait) ++waitingReads;
        else ++looks;
        // A script cannot block, so a waiting read past its end reports the input closed even when
        // closeAtEnd is false. A non-waiting read there reports a pause unless closeAtEnd is set.
        if (items.empty()) return closeAtEnd || wait ? kHangup : kPause;
        const TerminalInput in = items.front();
        items.pop_front();
        return in;
    }
    uint8_t backspaceByte() override { return 0x7F; }
    int inputDescriptor() override { return fd; }
    bool redrawWaiting() override { return redraw; }

    // Tests add to this queue in mid-run to act as keys typed later.
    std::deque<TerminalInput> items;
    bool closeAtEnd;
    int fd = -1;
    int waitingReads = 0;
    int looks = 0;
    bool redraw = false;
};

std::vector<KeyStroke> drain(LinuxKeyboard& keyboard) {
    std::vector<KeyStroke> keys;
    // A pause makes keyWaiting answer false while the input is still open, so the loop must go
    // round again rather than stop. The bound of 100 passes ends the test if the keyboard never
    // reports the end of input.
    for (int guard = 0; guard < 100; ++guard) {
        // Keys are asked for before closed(), so one already taken in is still collected after the
        // input has gone.
        if (keyboard.keyWaiting()) keys.push_back(keyboard.readKey());
        else if (keyboard.closed()) break;
    }
    return keys;
}

struct EscapeCase {
    const char* name;
    std::vector<TerminalInput> input;
    std::vector<KeyStroke> expected;
};

TEST(LinuxKeyboard, EscAloneDisconnectsAndEscWithMoreInputIsNoKey) {
    const KeyStroke esc{0x1B, 0x01}, b{'b', 0x30}, c{'c', 0x2E};
    // Rows without a pause before the last letter show where a sequence ends. In ESC [ 1 ; 9 A b,
    // the 'A' is the final byte, so 'b' is the next key; ESC O takes exactly one more character,
    // 'p', and leaves 'c'.
    const EscapeCase cases[] = {
        {"lone escape", {ch(0x1B)}, {esc}},
        {"escape, then a key later", {ch(0x1B), kPause, ch('b')}, {esc, b}},
        {"alt and a letter", {ch(0x1B), ch('x'), kPause, ch('b')}, {b}},
        {"alt and a function key", {ch(0x1B), key(KEY_F(1)), kPause, ch('b')}, {b}},
        {"alt and escape", {ch(0x1B), ch(0x1B), kPause, ch('b')}, {b}},
        {"unknown control sequence is swallowed whole", {ch(0x1B), ch('['), ch('1'), ch(';'), ch('9'), ch('A'), ch('b')}, {b}},
        {"unknown single shift is swallowed", {ch(0x1B), ch('O'), ch('p'), ch('c')}, {c}},
        {"alt and open bracket alone", {ch(0x1B), ch('['), kPause, ch('b')}, {b}},
        {"keys outside the tables give nothing", {ch(0x00), key(KEY_F(12)), ch(0x20AC), ch('c')}, {c}},
        {"escape just before the input ends", {ch(0x1B), kHangup}, {esc}},
    };
    for (const EscapeCase& t : cases) {
        SCOPED_TRACE(t.name);
        // The script closes at its end because drain stops early only once closed() is true.
        ScriptedInput input(t.input, true);
        LinuxKeyboard keyboard(input);
        const std::vector<KeyStroke> keys = drain(keyboard);
        // Equal sizes are required before the loop below indexes both vectors.
        ASSERT_EQ(keys.size(), t.expected.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(keys[i].code, t.expected[i].code) << i;
            EXPECT_EQ(keys[i].scan, t.expected[i].scan) << i;
        }
        EXPECT_TRUE(keyboard.closed());
    }
}

TEST(LinuxKeyboard, TestingForAKeyNeitherWaitsNorTakesIt) {
    ScriptedInput input({kPause, ch(0x7F), key(KEY_F(2))});
    LinuxKeyboard keyboard(input);
    // This look uses up the pause. The next one takes in DEL and holds it, and the third answers
    // from that held key without losing it.
    EXPECT_FALSE(keyboard.keyWaiting());
    EXPECT_TRUE(keyboard.keyWaiting());
    EXPECT_TRUE(keyboard.keyWaiting());
    EXPECT_EQ(input.waitingReads, 0);
    const KeyStroke backspace = keyboard.readKey();
    EXPECT_EQ(backspace.code, 0x08);  // this terminal's Backspace sends DEL
    EXPECT_EQ(backspace.scan, 0x0E);
    EXPECT_EQ(keyboard.readKey().scan, 0x3C);  // taken without a test first
    EXPECT_FALSE(keyboard.keyWaiting());
}

TEST(LinuxKeyboard, SaysOnceThatAKeyWasReadSoItsAnswerIsShownAtOnce) {
    ScriptedInput input({ch('a'), kPause, ch('b')});
    LinuxKeyboard keyboard(input);
    EXPECT_FALSE(keyboard.takeKeyRead());
    EXPECT_TRUE(keyboard.keyWaiting());
    EXPECT_FALSE(keyboard.takeKeyRead()) << "a key tested for is not yet read";
    keyboard.readKey();
    EXPECT_TRUE(keyboard.takeKeyRead());
    EXPECT_FALSE(keyboard.takeKeyRead()) << "told twice";
    // This look uses up the pause, so the readKey below fetches 'b' itself; the flag must be set
    // on that path as well as for a key tested for first.
    EXPECT_FALSE(keyboard.keyWaiting());
    EXPECT_FALSE(keyboard.takeKeyRead());
    keyboard.readKey();
    EXPECT_TRUE(keyboard.takeKeyRead());
}

TEST(LinuxKeyboard, ReadingWaitsAndEndsWithEnterOnceTheInputHasGone) {
    ScriptedInput input({ch('a'), kHangup});
    LinuxKeyboard keyboard(input);
    EXPECT_EQ(keyboard.readKey().code, 'a');
    EXPECT_EQ(input.waitingReads, 1);
    // This look meets the hangup, which is what turns closed() true.
    EXPECT_FALSE(keyboard.keyWaiting());
    EXPECT_TRUE(keyboard.closed());
    // With the input gone, a reader gets Enter, code 0x0D and scan 0x1C, instead of waiting for a
    // key that cannot come.
    const KeyStroke after = keyboard.readKey();  // must not hang
    EXPECT_EQ(after.code, 0x0D);
    EXPECT_EQ(after.scan, 0x1C);
}

TEST(LinuxKeyboard, AKeyTakenInOutlivesTheEndOfInput) {
    ScriptedInput input({ch('q'), kHangup});
    LinuxKeyboard keyboard(input);
    ASSERT_TRUE(keyboard.keyWaiting());
    // The held 'q' keeps the keyboard open; only after it is read may closed() turn true, here
    // with no further keyWaiting call.
    EXPECT_FALSE(keyboard.closed());
    EXPECT_EQ(keyboard.readKey().code, 'q');
    EXPECT_TRUE(keyboard.closed());
}

TEST(LinuxKeyboard, InputIsReadyForAKeyOrAScreenToDrawAgain) {
    ScriptedInput input({});
    LinuxKeyboard keyboard(input);
    EXPECT_FALSE(keyboard.inputReady());
    // A pending redraw alone makes inputReady true, so a true answer does not promise that a key
    // is there to read.
    input.redraw = true;
    EXPECT_TRUE(keyboard.inputReady());
    input.redraw = false;
    input.items.push_back(ch('k'));
    EXPECT_TRUE(keyboard.inputReady());
    EXPECT_EQ(keyboard.readKey().code, 'k');
}

// The terminal input's descriptor, which the wait between passes watches.
constexpr int kWatched = 0;

TEST(LinuxKeyboard, HeldQuietLooksAnswerNoneWithoutAskingUntilLookAgain) {
    ScriptedInput input({kPause});
    input.fd = kWatched;
    LinuxKeyboard keyboard(input);
    // holdQuiet takes effect only after an answer of no key, so this look has to come first.
    EXPECT_FALSE(keyboard.keyWaiting());
    keyboard.holdQuiet();
    input.items.push_back(ch('a'));  // typed after the answer: the wait sees it
    // The count is taken after the hold begins; if it is unchanged further down, none of the three
    // calls reached the source, although 'a' was already queued.
    const int looks = input.looks;
    EXPECT_FALSE(keyboard.keyWaiting());
    EXPECT_FALSE(keyboard.inputReady());
    EXPECT_FALSE(keyboard.closed());
    EXPECT_EQ(input.looks, looks) << "asked while held quiet";
    keyboard.lookAgain();
    EXPECT_TRUE(keyboard.keyWaiting());
    EXPECT_EQ(keyboard.readKey().code, 'a');
}

TEST(LinuxKeyboard, QuietIsHeldOnlyAfterAnAnswerOfNoneOnAWatchedInput) {
    ScriptedInput keyed({ch('a'), ch('b')});
    keyed.fd = kWatched;
    LinuxKeyboard afterAKey(keyed);
    EXPECT_EQ(afterAKey.readKey().code, 'a');  // more may wait in the input's own buffer
    // The last answer was a key, so this call must change nothing. If quiet were held here, 'b'
    // would stay unseen in a buffer that a wait on the descriptor cannot notice.
    afterAKey.holdQuiet();
    EXPECT_TRUE(afterAKey.keyWaiting());

    // The descriptor stays at -1 here, so holdQuiet is refused even though the look before it
    // found nothing.
    ScriptedInput unwatched({kPause, ch('c')});
    LinuxKeyboard withoutDescriptor(unwatched);
    EXPECT_FALSE(withoutDescriptor.keyWaiting());
    withoutDescriptor.holdQuiet();
    EXPECT_TRUE(withoutDescriptor.keyWaiting()) << "nothing watches for input without a descriptor";
}

TEST(LinuxKeyboard, ReadingAKeyWhileHeldQuietWaitsAndTakesEscSequencesWhole) {
    // The first look takes the pause. The read during the quiet then swallows ESC [ 1 Z, with 'Z'
    // as the final byte, and returns 'b'; 'c' is left to show that later looks reach the source
    // without lookAgain.
    ScriptedInput input({kPause, ch(0x1B), ch('['), ch('1'), ch('Z'), ch('b'), ch('c')});
    input.fd = kWatched;
    LinuxKeyboard keyboard(input);
    EXPECT_FALSE(keyboard.keyWaiting());
    keyboard.holdQuiet();
    EXPECT_EQ(keyboard.readKey().code, 'b');
    EXPECT_TRUE(keyboard.keyWaiting()) << "a key read ends the quiet";
    EXPECT_EQ(keyboard.readKey().code, 'c');
}

}  // namespace
}  // namespace molt
