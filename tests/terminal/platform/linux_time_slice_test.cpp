// The wait between passes: not at all while there is work, until a
// descriptor is readable or the switch's next event, and otherwise until the
// next second of the clock, never longer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <deque>
#include <thread>

#include "terminal/platform/linux_time_slice.h"

namespace molt {
namespace {

// The switch as the wait sees it.
class QuietSwitch : public WakeSource {
public:
    bool deliveryPending() override { return pending; }
    int descriptors(int* fds, int max) override {
        if (fd < 0 || max < 1) return 0;
        fds[0] = fd;
        return 1;
    }
    int millisecondsToNextEvent() override { return nextEvent; }

    bool pending = false;
    int fd = -1;
    int nextEvent = -1;
};

class QuietTerminal : public TerminalInputSource {
public:
    TerminalInput readInput(bool wait) override {
        if (!wait) ++looks;
        if (items.empty()) return {};
        const TerminalInput in = items.front();
        items.pop_front();
        return in;
    }
    uint8_t backspaceByte() override { return 0x7F; }
    int inputDescriptor() override { return fd; }
    bool redrawWaiting() override { return false; }
    std::deque<TerminalInput> items;
    int fd = -1;
    int looks = 0;  // reads that do not wait: each costs the terminal a system call
};

struct Pipe {
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        close(fds[0]);
        close(fds[1]);
    }
    void fill() { EXPECT_EQ(write(fds[1], "x", 1), 1); }
    void hangUp() {
        close(fds[1]);
        fds[1] = -1;
    }
    int fds[2];
};

class TimeSliceTest : public ::testing::Test {
protected:
    // Starts early enough in a second that a wait for the next one would take
    // at least 400 ms.
    static void earlyInASecond() {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_nsec < 600'000'000) return;
        const timespec pause{0, 1'000'000'000 - now.tv_nsec + 20'000'000};
        nanosleep(&pause, nullptr);
    }
    static time_t wallSecond() {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return now.tv_sec;
    }
    // How long one release took, in milliseconds, and whether the clock's
    // second changed meanwhile.
    long timedRelease(bool* newSecond = nullptr) {
        earlyInASecond();
        const time_t second = wallSecond();
        const auto start = std::chrono::steady_clock::now();
        slice.release();
        const auto took = std::chrono::steady_clock::now() - start;
        if (newSecond) *newSecond = wallSecond() != second;
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    }

    QuietSwitch resident;
    QuietTerminal terminal;
    LinuxKeyboard keyboard{terminal};
    LinuxTimeSlice slice{keyboard, resident};
};

TEST_F(TimeSliceTest, DoesNotWaitWhileThereIsWork) {
    resident.pending = true;
    EXPECT_LT(timedRelease(), 200) << "switch has something to deliver";
    resident.pending = false;

    terminal.items.push_back({TerminalInput::Kind::Character, 'a'});
    EXPECT_LT(timedRelease(), 200) << "a key came in";
    EXPECT_EQ(keyboard.readKey().code, 'a');  // and the key is kept

    Pipe switchPipe;
    switchPipe.fill();
    resident.fd = switchPipe.fds[0];
    EXPECT_LT(timedRelease(), 200) << "switch descriptor readable";
    resident.fd = -1;

    Pipe keyboardPipe;
    keyboardPipe.fill();
    terminal.fd = keyboardPipe.fds[0];
    EXPECT_LT(timedRelease(), 200) << "keyboard descriptor readable";
}

TEST_F(TimeSliceTest, WaitsUntilTheSwitchsNextEvent) {
    resident.nextEvent = 100;
    const long took = timedRelease();
    EXPECT_GE(took, 90);
    EXPECT_LT(took, 300);
}

TEST_F(TimeSliceTest, OtherwiseWaitsForTheNextSecondOfTheClock) {
    for (int pass = 0; pass < 2; ++pass) {
        bool newSecond = false;
        const long took = timedRelease(&newSecond);
        EXPECT_TRUE(newSecond) << "returned before the second was over";
        EXPECT_LT(took, 1500);
    }
}

// The keyboard on a terminal whose descriptor is a pipe: typing is an item
// for the terminal input and a byte in the pipe. Waits end after a
// millisecond.
class QuietKeysTest : public TimeSliceTest {
protected:
    void SetUp() override {
        terminal.fd = keys.fds[0];
        resident.nextEvent = 1;
    }
    void type(char c) {
        terminal.items.push_back({TerminalInput::Kind::Character, static_cast<uint32_t>(c)});
        keys.fill();
    }
    // A pass that finds no key, and the wait after it.
    void quietPass() {
        EXPECT_FALSE(keyboard.keyWaiting());
        slice.release();
    }
    Pipe keys;
};

TEST_F(QuietKeysTest, AfterAWaitThatSawNoInputTheTerminalIsNotAskedAgain) {
    quietPass();
    const int looks = terminal.looks;
    for (int pass = 0; pass < 3; ++pass) quietPass();
    EXPECT_EQ(terminal.looks, looks);
}

TEST_F(QuietKeysTest, AKeyTypedWhileWaitingEndsTheWaitAndIsRead) {
    quietPass();
    resident.nextEvent = -1;  // the wait would last to the next second
    std::thread typist([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        type('k');
    });
    const long took = timedRelease();
    typist.join();
    EXPECT_LT(took, 200);
    ASSERT_TRUE(keyboard.keyWaiting());
    EXPECT_EQ(keyboard.readKey().code, 'k');
}

TEST_F(QuietKeysTest, AKeyTypedDuringAFloodIsRead) {
    quietPass();
    resident.pending = true;
    slice.release();
    type('f');
    EXPECT_TRUE(keyboard.keyWaiting()) << "a pass that did not wait looks at the keys";
    EXPECT_EQ(keyboard.readKey().code, 'f');
    for (int pass = 0; pass < 3; ++pass) {
        slice.release();
        const int looks = terminal.looks;
        EXPECT_FALSE(keyboard.keyWaiting());
        EXPECT_EQ(terminal.looks, looks + 1) << "pass " << pass;
    }
}

TEST_F(QuietKeysTest, TheEndOfInputEndsTheQuiet) {
    quietPass();
    terminal.items.push_back({TerminalInput::Kind::Closed, 0});
    keys.hangUp();
    slice.release();
    EXPECT_TRUE(keyboard.closed());
}

TEST_F(QuietKeysTest, TheQuietHoldsForAMomentOnly) {
    quietPass();
    const int looks = terminal.looks;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    slice.release();
    EXPECT_GT(terminal.looks, looks) << "a window size change would go unseen";
}

struct NextSecondCase {
    long nanoseconds;
    int milliseconds;
};

TEST(TimeSlice, MillisecondsToTheNextSecondRoundUp) {
    const NextSecondCase cases[] = {
        {0, 1000}, {1, 1000}, {500'000'000, 500}, {999'000'000, 1}, {999'000'001, 1}, {999'999'999, 1},
    };
    for (const NextSecondCase& c : cases) EXPECT_EQ(millisecondsToNextSecond(c.nanoseconds), c.milliseconds) << c.nanoseconds;
}

}  // namespace
}  // namespace molt
