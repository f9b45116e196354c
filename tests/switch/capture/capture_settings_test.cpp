// The capture keys of kvxswitch.toml, as the simulator receives them, and
// the errors that name the file and the line.
#include <gtest/gtest.h>

#include <string>

#include "switch/settings/settings.h"
#include "switch/radios/sim/sim_settings.h"

namespace kvx {
namespace {

TEST(CaptureSettings, KeysAndErrors) {
    struct Case {
        const char* name;
        const char* file;
        const char* text;
        std::string path;  // or the error
        CaptureFormat format;
        uint64_t maxBytes = 0;
    };
    const Case cases[] = {
        {"none", "/etc/kvx/kvxswitch.toml", "callsign = \"W1ABC\"\n", "", CaptureFormat::Pcapng},
        {"beside the settings file", "/etc/kvx/kvxswitch.toml", "capture = \"run.pcapng\"\n", "/etc/kvx/run.pcapng",
         CaptureFormat::Pcapng},
        {"in the current folder", "kvxswitch.toml", "capture = \"run.pcapng\"\n", "run.pcapng", CaptureFormat::Pcapng},
        {"absolute, classic pcap", "/etc/kvx/kvxswitch.toml", "capture = \"/var/x.pcap\"\ncapture_format = \"pcap\"\n",
         "/var/x.pcap", CaptureFormat::Pcap},
        {"unknown format", "k.toml", "capture = \"x\"\ncapture_format = \"ng\"\n",
         "k.toml:2: \"capture_format\" must be \"pcapng\" or \"pcap\", not \"ng\"", CaptureFormat::Pcapng},
        {"empty name", "k.toml", "capture = \"\"\n", "k.toml:1: \"capture\" must name a file", CaptureFormat::Pcapng},
        {"not a string", "k.toml", "capture = 5\n", "k.toml:1: \"capture\" must be a string", CaptureFormat::Pcapng},
        {"a size limit", "kvxswitch.toml", "capture = \"x\"\ncapture_max_mb = 20\n", "x", CaptureFormat::Pcapng,
         20u * 1024 * 1024},
        {"a size limit of nothing", "k.toml", "capture = \"x\"\ncapture_max_mb = 0\n",
         "k.toml:2: \"capture_max_mb\" must be from 1 to 1000000", CaptureFormat::Pcapng},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwitchSettings settings;
        std::string error;
        if (!parseSettings(c.text, c.file, settings, error)) {
            EXPECT_EQ(error, c.path);
            continue;
        }
        SimSettings sim;
        ASSERT_TRUE(readSimSettings(settings, sim, error)) << error;
        EXPECT_EQ(sim.capture.path, c.path);
        EXPECT_EQ(sim.capture.format, c.format);
        EXPECT_EQ(sim.capture.maxBytes, c.maxBytes);
    }
}

}  // namespace
}  // namespace kvx
