// The channel's keys of the [sim] table: read when given, refused out of range.
#include <gtest/gtest.h>

#include <string>

#include "switch/settings/settings.h"
#include "switch/radios/sim/sim_channel.h"
#include "switch/radios/sim/sim_settings.h"

namespace kvx {
namespace {

TEST(SimChannelSettings, TheChannelKeysAreReadAndRangeChecked) {
    SwitchSettings s;
    SimSettings sim;
    std::string error;
    ASSERT_TRUE(parseSettings("[sim]\nbit_rate = 1200\nloss = 0.25\ndelay_ms = 50\ntx_queue_ms = 700\n", "k.toml",
                              s, error))
        << error;
    ASSERT_TRUE(readSimSettings(s, sim, error)) << error;
    EXPECT_EQ(sim.bitRate, 1200u);
    EXPECT_DOUBLE_EQ(sim.loss, 0.25);
    EXPECT_EQ(sim.delayMs, 50u);
    EXPECT_EQ(sim.txQueueMs, 700u);

    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"[sim]\nloss = 0.95\n", "k.toml:2: \"loss\" must be from 0 to 0.9"},
        {"[sim]\n\nbit_rate = -1\n", "k.toml:3: \"bit_rate\" must be from 0 to 1000000"},
        {"[sim]\ndelay_ms = 60001\n", "k.toml:2: \"delay_ms\" must be from 0 to 60000"},
        {"[sim]\ntx_queue_ms = 0\n", "k.toml:2: \"tx_queue_ms\" must be from 100 to 600000"},
        {"[sim]\nbit_rate = 1200\nbaud = 1200\n", "k.toml:3: unknown key \"baud\""},
    };
    for (const Case& c : cases) {
        SwitchSettings bad;
        SimSettings out;
        std::string why;
        if (parseSettings(c.text, "k.toml", bad, why)) {
            EXPECT_FALSE(readSimSettings(bad, out, why)) << c.text;
        }
        EXPECT_EQ(why.rfind(c.error, 0), 0u) << c.text << ": " << why;
    }
}

// The ports give the channel's rate to the switch's queue and links; a
// channel without air time must not read as a rate of 0, which they divide by.
TEST(SimChannelSettings, ThePortsGiveTheChannelsBitRate) {
    for (const uint32_t rate : {300u, 9600u, 0u}) {
        SimSettings sim;
        sim.bitRate = rate;
        SimChannel channel(sim, ax25::LinkSettings{}, 0);
        for (int i = 0; i < channel.count(); ++i)
            EXPECT_EQ(channel.port(i).bitRate(), rate == 0 ? RadioPort::kNoAirBitRate : rate) << rate;
    }
}

}  // namespace
}  // namespace kvx
