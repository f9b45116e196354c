// A simulated session written to a capture file: read back during the
// session and after it, moltmon shows exactly what the terminal's monitor
// showed, and tshark finds the same frames in the same order on the same
// ports; a capture that stops working is told once and the session goes on.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/switch/radios/sim/sim_rig.h"
#include "tools/moltmon/capture_clock.h"
#include "tools/moltmon/pcap_reader.h"
#include "tests/tools/moltmon/utc_clock.h"

namespace kvx::test {
namespace {

// What a command writes on standard output; its exit status in `status`.
std::string output(const std::string& command, int& status) {
    std::string text;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return text;
    }
    char block[4096];
    while (size_t n = std::fread(block, 1, sizeof block, pipe)) text.append(block, n);
    status = ::pclose(pipe);
    return text;
}

bool haveTshark() {
    int status = 0;
    output("command -v tshark >/dev/null 2>&1", status);
    return status == 0;
}

std::string hex(const uint8_t* bytes, size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < count; ++i) s += {kDigits[bytes[i] >> 4], kDigits[bytes[i] & 0x0F]};
    return s;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

// A monitor record as tshark should show its frame: the interface (pcapng)
// or KISS byte (pcap) of its port, its direction (pcapng only), its time of
// day in ticks, and its bytes.
std::string expectedPacket(const std::vector<uint8_t>& record, CaptureFormat format) {
    const uint8_t portByte = record[molt::record::kPort];
    const uint8_t port = portByte & molt::kPortNumberMask;
    const size_t length = molt::readLittle16(&record[molt::record::kLength]) - molt::record::kFrame;
    const std::string frame = hex(&record[molt::record::kFrame], length);
    const std::string stamp = std::to_string(molt::readLittle16(&record[molt::record::kTickStamp]));
    const uint8_t kiss = static_cast<uint8_t>((port - 1) << 4);
    if (format == CaptureFormat::Pcap) return "stamp " + stamp + " " + hex(&kiss, 1) + frame;
    return "port" + std::to_string(port) + ((portByte & molt::kPortSentBit) ? " 0x00000002" : " 0x00000001") +
           " stamp " + stamp + " " + frame;
}

// The same from tshark: fields for the interface, direction and time, and
// the raw bytes from its JSON.
std::vector<std::string> tsharkPackets(const std::string& path, CaptureFormat format) {
    int status = 0;
    const std::string fields = output("tshark -r '" + path +
                                          "' -T fields -e frame.interface_name -e frame.packet_flags_direction"
                                          " -e frame.time_epoch -e frame.protocols 2>/dev/null",
                                      status);
    EXPECT_EQ(status, 0) << "tshark cannot read " << path;
    const std::string json = output("tshark -r '" + path + "' -T json -x 2>/dev/null", status);
    std::vector<std::string> raw;
    const std::vector<std::string> jsonLines = lines(json);
    for (size_t i = 0; i + 1 < jsonLines.size(); ++i)
        if (jsonLines[i].find("\"frame_raw\": [") != std::string::npos) {
            const std::string& l = jsonLines[i + 1];
            const size_t open = l.find('"'), close = l.rfind('"');
            raw.push_back(l.substr(open + 1, close - open - 1));
        }
    std::vector<std::string> out;
    const std::vector<std::string> rows = lines(fields);
    EXPECT_EQ(rows.size(), raw.size());
    for (size_t i = 0; i < rows.size() && i < raw.size(); ++i) {
        std::vector<std::string> f;
        for (size_t start = 0;;) {
            const size_t tab = rows[i].find('\t', start);
            f.push_back(rows[i].substr(start, tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        EXPECT_EQ(f.size(), 4u) << rows[i];
        if (f.size() != 4) continue;
        EXPECT_NE(f[3].find(format == CaptureFormat::Pcap ? "ax25_kiss:ax25" : "ax25"), std::string::npos)
            << "not dissected as AX.25: " << rows[i];
        timeval stamp{};
        stamp.tv_sec = std::stol(f[2]);
        stamp.tv_usec = std::stol(f[2].substr(f[2].find('.') + 1, 6));
        const std::string ticks = std::to_string(static_cast<uint16_t>(moltmon::pcap::localTicks(stamp)));
        out.push_back(format == CaptureFormat::Pcap ? "stamp " + ticks + " " + raw[i]
                                                    : f[0] + " " + f[1] + " stamp " + ticks + " " + raw[i]);
    }
    return out;
}

// A pcap capture carries no direction: every frame reads back as heard.
std::string allHeard(const std::string& monitorText) {
    std::string out;
    for (std::string line : lines(monitorText)) {
        if (line.size() > 8 && line[2] == ':' && line[5] == ':' && line[8] == 'T') line[8] = 'R';
        out += line + '\n';
    }
    return out;
}

void expectSameAsTheMonitor(const std::string& shown, const std::vector<std::vector<uint8_t>>& records,
                            const std::string& path, CaptureFormat format) {
    int status = 0;
    std::string decoded = output(std::string(MOLT_BINARY_DIR) + "/moltmon --raw '" + path + "'", status);
    EXPECT_EQ(status, 0) << "moltmon failed on " << path;
    for (char& c : decoded)
        if (c == '\r') c = '\n';
    EXPECT_EQ(decoded, format == CaptureFormat::Pcap ? allHeard(shown) : shown);

    // The rest of the test still runs; it ends as skipped, not passed.
    if (!haveTshark()) GTEST_SKIP() << "tshark is not installed: the capture is not checked with it";
    std::vector<std::string> expected;
    for (const auto& r : records) expected.push_back(expectedPacket(r, format));
    EXPECT_EQ(tsharkPackets(path, format), expected);
}

std::string scratch(const char* name) {
    return ::testing::TempDir() + "kvx-" + std::to_string(::getpid()) + "-" + name;
}

SimSettings busy(const std::string& capture, CaptureFormat format) {
    SimSettings s;
    s.seed = 4;
    s.monitorRate = 3;  // other stations on all three ports
    s.capture = {capture, format};
    return s;
}

TEST(SimCapture, MoltmonAndTsharkFindWhatTheMonitorShowed) {
    moltmon::UtcClock utc;
    struct Case {
        const char* name;
        CaptureFormat format;
        uint32_t startSecond;  // of the day
        const char* later;     // a time the run reaches
    };
    const Case cases[] = {
        {"pcapng", CaptureFormat::Pcapng, 10 * 3600 + 30 * 60, "10:30:0"},
        {"pcap", CaptureFormat::Pcap, 10 * 3600 + 30 * 60, "10:30:0"},
        {"pcapng-at-the-end-of-an-hour", CaptureFormat::Pcapng, 10 * 3600 + 59 * 60 + 57, "11:00:0"},
        {"pcapng-across-midnight", CaptureFormat::Pcapng, 23 * 3600 + 59 * 60 + 57, "00:00:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch(c.name);
        std::string shown;
        std::vector<std::vector<uint8_t>> records;
        {
            SimRig rig(busy(path, c.format), moltmon::ticksAtTimeOfDay(c.startSecond));
            rig.start();
            rig.send("C W1ECHO VIA W1HIL");
            ASSERT_TRUE(rig.runUntil("every line comes back\r", 8));
            rig.send("hello");
            ASSERT_TRUE(rig.runUntil("hello\r", 8));
            ASSERT_GT(rig.records.size(), 10u);
            expectSameAsTheMonitor(rig.monitorText.text, rig.records, path, c.format);  // while it runs

            rig.sim.sessionRequest(rig.port, 2);
            ASSERT_TRUE(rig.runUntil("*** DISCONNECTED", 8));
            rig.run(3);
            shown = rig.monitorText.text;
            records = rig.records;
        }
        for (const char* port : {"Port=1 ", "Port=2 ", "Port=3 "})
            EXPECT_NE(shown.find(port), std::string::npos) << port;
        EXPECT_NE(("\n" + shown).find(std::string("\n") + c.later), std::string::npos) << shown;
        expectSameAsTheMonitor(shown, records, path, c.format);  // and after it
        std::remove(path.c_str());
    }
}

// Counts what libpcap finds in a capture, port by port.
struct PortCounts : moltmon::CaptureHandler {
    void frame(const moltmon::CapturedFrame& f, moltmon::Position) override { ++perPort[f.port & 3]; }
    void skipped(moltmon::Position, const std::string& why) override { ADD_FAILURE() << why; }
    int perPort[4] = {};
};

TEST(SimCapture, EveryFrameIsCapturedWhenNoHostPortMonitors) {
    const std::string path = scratch("unmonitored");
    SimRig rig(busy(path, CaptureFormat::Pcapng));
    rig.sim.setPortFlags(rig.port, 2, 0);  // attached, no monitor records
    rig.run(20);
    EXPECT_TRUE(rig.records.empty());
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> data(1 << 20);
    data.resize(std::fread(data.data(), 1, data.size(), f));
    std::fclose(f);
    PortCounts counts;
    std::string error;
    ASSERT_TRUE(moltmon::PcapReader(counts).read(data.data(), data.size(), error)) << error;
    EXPECT_EQ(counts.perPort[0], 0);
    for (int port = 1; port <= 3; ++port) EXPECT_GT(counts.perPort[port], 0) << "port " << port;
    std::remove(path.c_str());
}

// SIGPIPE ignored while a test writes into a pipe nobody reads, and put back.
class NoSigpipe {
public:
    NoSigpipe() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &saved_);
    }
    ~NoSigpipe() { ::sigaction(SIGPIPE, &saved_, nullptr); }

private:
    struct sigaction saved_ {};
};

size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

TEST(SimCapture, AFailedCaptureIsToldOnceWhenNoLinkIsUpAndTheSessionGoesOn) {
    // The capture is a pipe whose reader goes away while a link is up.
    NoSigpipe noSigpipe;
    const std::string path = scratch("pipe");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    SimSettings s = SimRig::quiet();
    s.capture = {path, CaptureFormat::Pcapng};
    SimRig rig(s);
    rig.start();
    rig.send("C W1ECHO");
    ASSERT_TRUE(rig.runUntil("every line comes back\r", 8));
    ::close(reader);
    rig.send("one");
    ASSERT_TRUE(rig.runUntil("one\r", 8));
    const std::string report = "*** Capture file " + path + " cannot be written: Broken pipe\r";
    EXPECT_EQ(rig.received.find(report), std::string::npos) << "told while the link is up";

    rig.sim.sessionRequest(rig.port, 2);
    ASSERT_TRUE(rig.runUntil(report, 8));
    EXPECT_LT(rig.received.find("*** DISCONNECTED"), rig.received.find(report));
    std::string all = rig.received;
    rig.received.clear();
    rig.send("C W1ECHO");  // the session goes on
    ASSERT_TRUE(rig.runUntil("*** CONNECTED to W1ECHO\r", 8));
    rig.sim.sessionRequest(rig.port, 2);
    ASSERT_TRUE(rig.runUntil("*** DISCONNECTED", 8));
    rig.run(2);
    all += rig.received;
    EXPECT_EQ(count(all, "*** Capture file"), 1u);
    ::unlink(path.c_str());
}

}  // namespace
}  // namespace kvx::test
