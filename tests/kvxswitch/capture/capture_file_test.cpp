// The capture file as libpcap reads it back, while the switch still has it
// open: every frame in order with its port, direction, time and bytes; and
// a file that cannot be written, reported once.
#include "kvxswitch/capture/capture_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "moltmon/capture_clock.h"
#include "moltmon/pcap_reader.h"
#include "moltmon/utc_clock.h"

namespace kvx {
namespace {

std::string hex(const uint8_t* bytes, size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < count; ++i) s += {kDigits[bytes[i] >> 4], kDigits[bytes[i] & 0x0F]};
    return s;
}

struct Packets : moltmon::CaptureHandler {
    void frame(const moltmon::CapturedFrame& f, moltmon::Position) override {
        events.push_back("port " + std::to_string(f.port) + (f.sent ? " sent " : " heard ") +
                         (f.length <= 8 ? hex(f.bytes, f.length) : std::to_string(f.length) + " bytes") + " ticks " +
                         std::to_string(f.ticks));
    }
    void skipped(moltmon::Position at, const std::string& why) override {
        events.push_back("skip " + std::to_string(at.value) + ": " + why);
    }
    std::vector<std::string> events;
};

std::vector<std::string> readBack(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Packets packets;
    std::string error;
    EXPECT_TRUE(moltmon::PcapReader(packets).read(data.data(), data.size(), error)) << error;
    return packets.events;
}

std::string scratch(const char* name) {
    return ::testing::TempDir() + "kvx-" + std::to_string(::getpid()) + "-" + name;
}

TEST(CaptureFile, FramesReadBackInOrderWhileTheFileIsOpen) {
    moltmon::UtcClock utc;
    constexpr int64_t kNoon = (int64_t{19000} * 86400 + 12 * 3600) * 1000000;  // 12:00:00 UTC
    const std::string noon = std::to_string(moltmon::ticksAtTimeOfDay(12 * 3600));
    const std::string later = std::to_string(moltmon::ticksAtTimeOfDay(12 * 3600 + 1, 250000));
    const std::vector<uint8_t> a = {0xAA, 0x01}, b = {0xBB, 0x02, 0x03}, odd = {0xCC}, huge(3000, 0x41);
    struct Case {
        const char* name;
        CaptureFormat format;
        std::vector<std::string> afterFirst;  // after the first two frames
        std::vector<std::string> atEnd;       // and the rest
    };
    const Case cases[] = {
        {"pcapng: interfaces are ports, flags the direction", CaptureFormat::Pcapng,
         {"port 1 heard AA01 ticks " + noon, "port 3 sent BB0203 ticks " + later},
         {"port 5 heard CC ticks " + noon, "port 17 sent CC ticks " + noon,
          "skip 5: frame cut to 2048 of 3000 bytes by the capture"}},
        {"pcap: the KISS byte gives the port, no direction, ports above 16 not written", CaptureFormat::Pcap,
         {"port 1 heard AA01 ticks " + noon, "port 3 heard BB0203 ticks " + later},
         {"port 5 heard CC ticks " + noon, "skip 4: frame cut to 2049 of 3001 bytes by the capture"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch("frames.cap");
        CaptureFile capture({path, c.format}, 3);
        capture.frame(1, false, a.data(), a.size(), kNoon);
        capture.frame(0, true, a.data(), a.size(), kNoon);  // no such port: not written
        capture.frame(3, true, b.data(), b.size(), kNoon + 1250000);
        EXPECT_EQ(readBack(path), c.afterFirst);

        capture.frame(5, false, odd.data(), odd.size(), kNoon);  // above the ports named at the start
        capture.frame(17, true, odd.data(), odd.size(), kNoon);
        capture.frame(128, true, odd.data(), odd.size(), kNoon);
        capture.frame(2, false, huge.data(), huge.size(), kNoon);
        std::vector<std::string> all = c.afterFirst;
        all.insert(all.end(), c.atEnd.begin(), c.atEnd.end());
        EXPECT_EQ(readBack(path), all);
        EXPECT_FALSE(capture.failed());
        uint8_t line[80];
        EXPECT_EQ(capture.takeReport(line, sizeof line), 0);
        std::remove(path.c_str());
    }
}

TEST(CaptureFile, AFileThatCannotBeWrittenIsReportedOnce) {
    struct Case {
        const char* name;
        std::string path;
        uint16_t capacity;
        std::string report;
    };
    const std::string missing = scratch("no-such-folder") + "/run.pcapng";
    const Case cases[] = {
        {"no such folder", missing, 300,
         "*** Capture file " + missing + " cannot be written: No such file or directory\r"},
        {"a full disk", "/dev/full", 300, "*** Capture file /dev/full cannot be written: No space left on device\r"},
        {"cut to the buffer, still a line", "/dev/full", 12, "*** Capture\r"},
    };
    const uint8_t frame[] = {0xAA};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureFile capture({c.path, CaptureFormat::Pcapng}, 3);
        capture.frame(1, false, frame, sizeof frame);
        EXPECT_TRUE(capture.failed());
        EXPECT_TRUE(capture.reportPending());
        uint8_t line[300];
        const uint16_t n = capture.takeReport(line, c.capacity);
        EXPECT_EQ(std::string(line, line + n), c.report);
        capture.frame(1, false, frame, sizeof frame);
        EXPECT_FALSE(capture.reportPending());
        EXPECT_EQ(capture.takeReport(line, sizeof line), 0) << "reported twice";
    }
}

}  // namespace
}  // namespace kvx
