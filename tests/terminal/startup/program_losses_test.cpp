// The whole terminal over the simulator when a burst of monitored frames
// comes at once: a burst of a busy channel is shown whole, and what is more
// than the switch can hold is told once, with its count, in the session
// window (and so in the log).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/switch/radios/sim/burst_traffic.h"
#include "switch/radios/sim/sim_factory.h"
#include "switch/station/station_switch.h"
#include "tests/switch/radios/sim/sim_rig.h"
#include "common/platform/memory_clock.h"
#include "terminal/platform/memory_dos.h"
#include "terminal/platform/memory_keyboard.h"
#include "common/platform/memory_monotonic_clock.h"
#include "terminal/platform/memory_time_slice.h"
#include "terminal/platform/memory_video.h"
#include "terminal/startup/program.h"

namespace molt {
namespace {

size_t occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

TEST(ProgramLosses, AMonitorBurstIsShownWholeOrItsLossToldOnce) {
    struct Case {
        const char* name;
        int burst;
        size_t wantShown;
        std::string wantReport;  // empty: none
    };
    const Case cases[] = {
        {"200 frames", 200, 200, ""},
        {"5000 frames", 5000, 4096, "*** 904 monitor records lost\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryVideo video;
        MemoryKeyboard keyboard;
        MemoryDos dos;
        MemoryClock ticks;
        ticks.ticks = 1000;
        MemoryMonotonicClock clock;
        MemoryTimeSlice timeSlice;
        auto owned = kvx::makeSimSwitch(0x7F, kvx::test::call("N0CALL"), kvx::test::SimRig::quiet(), {ticks, clock},
                                        std::make_unique<kvx::test::BurstTraffic>(
                                            std::vector<std::pair<uint64_t, int>>{{50, c.burst}}));
        kvx::StationSwitch& sim = *owned;
        Platform platform{video, keyboard, dos, ticks, clock, timeSlice, sim};
        std::vector<uint8_t> config(128, 0);
        config[70] = 0x7F;
        dos.files["KVXCFG.BIN"] = config;

        Program program(platform);
        ASSERT_FALSE(program.checkStart("1", nullptr));
        program.startUp();
        program.monitorSettings().monitorOn = 1;
        program.image().toggleLogging();
        // The burst comes 50 ms in; the terminal takes a record a pass.
        for (int i = 0; i < c.burst + 100; ++i) {
            clock.advance(1);
            ASSERT_FALSE(program.pass());
        }
        clock.advance(LossReport::kQuietMs);
        ASSERT_FALSE(program.pass());
        program.shutdown();

        const std::string log = dos.contents("MOLTLOG.1");
        EXPECT_EQ(occurrences(log, "W2BBB>CQ"), c.wantShown);
        EXPECT_EQ(occurrences(log, "monitor records lost"), c.wantReport.empty() ? 0u : 1u);
        if (!c.wantReport.empty()) {
            EXPECT_NE(log.find(c.wantReport), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace molt
