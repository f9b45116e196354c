// The paced screen on a pseudo-terminal, with the time slice that waits for
// it: a change after a quiet moment is drawn at once, one that follows
// within the quiet time is held to the end of the update interval, the wait for it is not cut short by
// the switch (whose news could not be shown before it ends) but is by a key,
// and the held change is drawn once the interval is over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <string>

#include "terminal/platform/linux_keyboard.h"
#include "terminal/platform/linux_terminal.h"
#include "terminal/platform/linux_time_slice.h"
#include "terminal/platform/linux_video.h"
#include "tests/terminal/platform/pty_session.h"

namespace molt {
namespace {

// Long enough that a wait for them cannot pass for a wait that ended at once.
constexpr long long kQuiet = 100'000'000;
constexpr long long kInterval = 300'000'000;

class NewsSwitch : public WakeSource {
public:
    int descriptors(int* fds, int max) override {
        if (max < 1) return 0;
        fds[0] = fd;
        return 1;
    }
    int fd = -1;
};

void put(LinuxVideo& video, uint8_t row, const char* text) {
    for (uint8_t i = 0; text[i] != '\0'; ++i) {
        video.setCursor(row, i);
        video.writeCell(static_cast<uint8_t>(text[i]), 0x07);
    }
}

// The wait also ends at the clock's next second: the paced wait is started
// early enough in a second to end before it.
void earlyInASecond() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_nsec < 500'000'000) return;
    const timespec pause{0, 1'000'000'000 - now.tv_nsec + 20'000'000};
    nanosleep(&pause, nullptr);
}

long millisecondsSince(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

long reportedNumber(const std::string& report, const std::string& word) {
    const size_t at = report.find(word + " ");
    return at == std::string::npos ? -1 : std::atol(report.c_str() + at + word.size() + 1);
}

TEST(PacedVideoOnAPty, HoldsAChangeWithinTheIntervalSleepsThroughTheSwitchAndWakesForAKey) {
    PtySession session("xterm-256color", [](int report) {
        int news[2];
        if (pipe(news) != 0) return;
        LinuxTerminal terminal;
        LinuxVideo video(terminal, kQuiet, kInterval);
        LinuxKeyboard keyboard(terminal);
        NewsSwitch resident;
        resident.fd = news[0];
        LinuxTimeSlice slice(keyboard, resident, video);

        earlyInASecond();
        put(video, 2, "FIRST");
        video.present();
        reportText(report, "first\n");
        put(video, 3, "HELD");
        video.present();
        (void)!write(news[1], "x", 1);
        auto start = std::chrono::steady_clock::now();
        slice.release();
        reportText(report, "slept " + std::to_string(millisecondsSince(start)) + "\n");
        keyboard.readKey();  // until the test has looked
        video.settle();
        reportText(report, "settled\n");

        // A change just after that update is held again, and a key ends
        // the wait for it.
        put(video, 4, "AGAIN");
        video.present();
        reportText(report, "waiting\n");
        start = std::chrono::steady_clock::now();
        slice.release();
        reportText(report, "woke " + std::to_string(millisecondsSince(start)) + "\n");
        terminal.end();
    });
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(session.waitForReport("first\n"));
    EXPECT_TRUE(session.waitForOutput("FIRST", 0, 2000)) << "the first change after a quiet moment";
    ASSERT_TRUE(session.waitForReport("slept "));
    session.pump(50);
    EXPECT_EQ(session.output.find("HELD"), std::string::npos) << "drawn within the interval";
    EXPECT_GE(reportedNumber(session.report, "slept"), 200) << "the switch's news cut the paced wait short";
    session.type("g");
    ASSERT_TRUE(session.waitForReport("settled\n"));
    EXPECT_TRUE(session.waitForOutput("HELD", 0, 2000)) << "the held change once the interval was over";
    ASSERT_TRUE(session.waitForReport("waiting\n"));
    session.type("k");
    ASSERT_TRUE(session.waitForReport("woke "));
    EXPECT_LT(reportedNumber(session.report, "woke"), 250) << "a key did not end the paced wait";
    EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace molt
