// The capture file as libpcap reads it back, while the switch still has it
// open: every frame in order with its port, direction, time and bytes; a
// frame's comment in pcapng; a capture of ours added to run after run;
// anything else at the path left byte for byte as it was; and a file that
// cannot be written, reported once.
#include "switch/capture/capture_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/switch/capture/pcapng_packets.h"
#include "tools/moltmon/capture_clock.h"
#include "tools/moltmon/pcap_reader.h"
#include "tests/tools/moltmon/utc_clock.h"

namespace kvx {
namespace {

// Writes frames through CaptureFile into scratch files and reads them back with independent
// readers, mostly as lines of text compared with a written-out list. readBack feeds a file to
// PcapReader, whose callbacks Packets turns into those lines; tshark and a pcapng packet reader
// give second opinions. twoRuns makes the genuine captures that later tests cut, damage or
// mismatch before opening them again. Because CaptureFile adds to a capture it finds at its path,
// a leftover scratch file would change the counts, so files are removed around the tests.
std::string hex(const uint8_t* bytes, size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < count; ++i) s += {kDigits[bytes[i] >> 4], kDigits[bytes[i] & 0x0F]};
    return s;
}

// Frames and skips go into one list, so a comparison checks their order against each other as
// well. A frame without a direction reads as "heard", since only the sent flag is looked at. Up to
// 8 bytes are shown in hex, as in "port 3 sent BB0203 ticks N"; a longer frame shows its length
// alone.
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

// The events are returned even when the reader fails, so the caller's own comparison still shows
// how far it got.
std::vector<std::string> readBack(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Packets packets;
    std::string error;
    EXPECT_TRUE(moltmon::PcapReader(packets).read(data.data(), data.size(), error)) << error;
    return packets.events;
}

// The process id keeps test programs running side by side apart. Within one process the same name
// gives the same path again.
std::string scratch(const char* name) {
    return ::testing::TempDir() + "kvx-" + std::to_string(::getpid()) + "-" + name;
}

TEST(CaptureFile, FramesReadBackInOrderWhileTheFileIsOpen) {
    moltmon::UtcClock utc;
    constexpr int64_t kNoon = (int64_t{19000} * 86400 + 12 * 3600) * 1000000;  // 12:00:00 UTC
    // The second stamp is kNoon plus 1250000 microseconds, 12:00:01.25, hence one second and
    // 250000 microseconds here.
    const std::string noon = std::to_string(moltmon::ticksAtTimeOfDay(12 * 3600));
    const std::string later = std::to_string(moltmon::ticksAtTimeOfDay(12 * 3600 + 1, 250000));
    const std::vector<uint8_t> a = {0xAA, 0x01}, b = {0xBB, 0x02, 0x03}, odd = {0xCC}, huge(3000, 0x41);
    struct Case {
        const char* name;
        CaptureFormat format;
        std::vector<std::string> afterFirst;  // after the first two frames
        std::vector<std::string> atEnd;       // and the rest
    };
    // The skip numbers count written packets. In pcapng ports 1, 3, 5 and 17 come before the long
    // frame, making it the fifth; ports 0 and 128 leave nothing. In pcap port 17 is missing too,
    // so it is the fourth, and its lengths are one greater for the KISS byte: 2049 of 3001. The
    // KISS port is a half byte, which is why 16 ports are the most it can name.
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
        // The capture is neither closed nor flushed here, so this passes only if frame() has
        // already put whole packets where another reader can see them.
        EXPECT_EQ(readBack(path), c.afterFirst);

        // Three ports were named to the constructor; a higher one turning up later must still be
        // recorded under its own number.
        capture.frame(5, false, odd.data(), odd.size(), kNoon);  // above the ports named at the start
        capture.frame(17, true, odd.data(), odd.size(), kNoon);
        capture.frame(128, true, odd.data(), odd.size(), kNoon);
        capture.frame(2, false, huge.data(), huge.size(), kNoon);
        std::vector<std::string> all = c.afterFirst;
        all.insert(all.end(), c.atEnd.begin(), c.atEnd.end());
        EXPECT_EQ(readBack(path), all);
        EXPECT_FALSE(capture.failed());
        uint8_t line[80];
        // A zero length means there is nothing to tell the operator: leaving out a frame for its
        // port number is not a failure.
        EXPECT_EQ(capture.takeReport(line, sizeof line), 0);
        std::remove(path.c_str());
    }
}

TEST(CaptureFile, AFrameCarriesItsCommentInPcapng) {
    struct Case {
        const char* name;
        std::string comment;
        std::vector<std::string> read;  // the packet's comments, as written
    };
    const std::string longest(capture::kMaxCommentBytes, 'x');
    // Options in pcapng fill whole 32-bit words. "rebuilt" has 7 bytes and needs one of padding,
    // "four" needs none, and neither may come back with padding attached. The last case is two
    // bytes over the limit and must lose exactly those two.
    const Case cases[] = {
        {"none", "", {}},
        {"a short one, padded", "rebuilt", {"rebuilt"}},
        {"one filling its words", "four", {"four"}},
        {"one too long, cut", longest + "yz", {longest}},
    };
    const std::vector<uint8_t> frame = {0xAA, 0x01, 0x02};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch("comment.pcapng");
        {
            CaptureFile capture({path, CaptureFormat::Pcapng}, 2);  // two interfaces: each is a port
            // This form of frame() takes a comment and no time, so the read-back below compares
            // only the text before the ticks. The second frame has no comment and shows that the
            // first one's does not stick.
            capture.frame(1, true, frame.data(), frame.size(), c.comment);
            capture.frame(1, false, frame.data(), frame.size());
        }
        std::string error;
        const std::vector<kvxtest::PcapngPacket> packets = kvxtest::pcapngPackets(path, error);
        ASSERT_EQ(packets.size(), 2u) << error;
        EXPECT_EQ(packets[0].comments, c.read);
        EXPECT_EQ(packets[0].bytes, std::string("\xAA\x01\x02"));
        EXPECT_TRUE(packets[1].comments.empty());
        // libpcap reads the block with its comment as it reads any other.
        const std::vector<std::string> back = readBack(path);
        ASSERT_EQ(back.size(), 2u);
        // rfind with position 0 can match only at the start, so this is a test for a prefix.
        EXPECT_EQ(back[0].rfind("port 1 sent AA0102 ", 0), 0u) << back[0];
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
    // The missing folder fails when the file is opened, while /dev/full opens and then refuses the
    // bytes, so both ways to fail are covered. With room for 12 bytes the text is cut to the 11 of
    // "*** Capture" and the closing carriage return keeps the last place.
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
        // The capture has already failed and its report has been taken. Another frame must not
        // raise a second one, or a busy switch would repeat the message for each frame.
        capture.frame(1, false, frame, sizeof frame);
        EXPECT_FALSE(capture.reportPending());
        EXPECT_EQ(capture.takeReport(line, sizeof line), 0) << "reported twice";
    }
}


// Binary mode gives the exact bytes, which the tests below need to prove that a file was left
// untouched.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// What tshark makes of a capture: one line per packet, its interface name
// (pcapng only) and length; the exit status in `status`.
std::string tsharkLines(const std::string& path, int& status) {
    std::string text;
    // Fields are separated by tabs and a missing one is left empty, so a pcap packet, having no
    // interface name, gives a line starting with a tab. Warnings go to stderr and are dropped, to
    // keep them out of the comparison.
    const std::string command = "tshark -r '" + path + "' -T fields -e frame.interface_name -e frame.len 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return text;
    }
    char buffer[256];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    // This is the wait status from the shell, zero only when the command ended normally with exit
    // code 0.
    status = ::pclose(pipe);
    return text;
}

constexpr int64_t kNoon = (int64_t{19000} * 86400 + 12 * 3600) * 1000000;  // 12:00:00 UTC

// Two runs of a switch on one capture path: two frames, then one more.
void twoRuns(const std::string& path, CaptureFormat format) {
    const std::vector<uint8_t> a = {0xAA, 0x01}, b = {0xBB, 0x02, 0x03}, c = {0xCC};
    {
        // The inner scope closes the first run before the second opens the same path. The path
        // must hold no capture beforehand, or these frames would be added behind the old ones.
        CaptureFile first({path, format}, 3);
        first.frame(1, false, a.data(), a.size(), kNoon);
        first.frame(3, true, b.data(), b.size(), kNoon);
        EXPECT_FALSE(first.failed());
    }
    // The second run names two ports where the first named three, so its frames must be read by
    // its own port list and not the earlier one.
    CaptureFile second({path, format}, 2);
    second.frame(2, false, c.data(), c.size(), kNoon);
    EXPECT_FALSE(second.failed());
    uint8_t line[300];
    const uint16_t n = second.takeReport(line, sizeof line);
    EXPECT_EQ(n, 0) << std::string(line, line + n);
}

TEST(CaptureFile, ASecondRunAddsToTheCaptureOfTheFirst) {
    moltmon::UtcClock utc;
    const std::string noon = std::to_string(moltmon::ticksAtTimeOfDay(12 * 3600));
    struct Case {
        const char* name;
        CaptureFormat format;
        std::vector<std::string> frames;
    };
    // The pcap case expects "heard" for port 3 although the frame was sent, because that format
    // has nowhere to keep the direction.
    const Case cases[] = {
        {"pcapng: a second section", CaptureFormat::Pcapng,
         {"port 1 heard AA01 ticks " + noon, "port 3 sent BB0203 ticks " + noon, "port 2 heard CC ticks " + noon}},
        {"pcap: more records under the first header", CaptureFormat::Pcap,
         {"port 1 heard AA01 ticks " + noon, "port 3 heard BB0203 ticks " + noon, "port 2 heard CC ticks " + noon}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch("two-runs.cap");
        std::remove(path.c_str());
        twoRuns(path, c.format);
        EXPECT_EQ(readBack(path), c.frames);
        std::remove(path.c_str());
    }
}

TEST(CaptureFile, TsharkReadsBothRunsOfACapture) {
    int status = 0;
    // The shell gives a nonzero status when tshark is not found; the test is then skipped, so
    // machines without it still pass.
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
    struct Case {
        const char* name;
        CaptureFormat format;
        std::string lines;
    };
    // The frames have 2, 3 and 1 bytes. The pcap lengths are 3, 4 and 2 because the KISS byte
    // counts as part of the packet.
    const Case cases[] = {
        {"pcapng", CaptureFormat::Pcapng, "port1\t2\nport3\t3\nport2\t1\n"},
        {"pcap, each frame behind its KISS byte", CaptureFormat::Pcap, "\t3\n\t4\n\t2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch("tshark-runs.cap");
        std::remove(path.c_str());
        twoRuns(path, c.format);
        EXPECT_EQ(tsharkLines(path, status), c.lines);
        EXPECT_EQ(status, 0);
        std::remove(path.c_str());
    }
}

TEST(CaptureFile, WhatIsNotACaptureOfOursIsLeftAsItWasAndRefused) {
    const std::string settings = "backend = \"sim\"\ncapture = \"kvxswitch.toml\"\n";
    // A capture of the first run of each format, to cut and to mismatch.
    const std::string ngPath = scratch("ours.pcapng"), pcapPath = scratch("ours.pcap");
    std::remove(ngPath.c_str());
    std::remove(pcapPath.c_str());
    twoRuns(ngPath, CaptureFormat::Pcapng);
    twoRuns(pcapPath, CaptureFormat::Pcap);
    const std::string ng = contents(ngPath), pcap = contents(pcapPath);
    // The link type is the last field of the 24-byte pcap header and starts at byte 20, low byte
    // first.
    std::string otherLink = pcap;
    otherLink[20] = 1;  // Ethernet
    std::string bigEndian = ng;
    // Bytes 8 to 11 of the section header hold the byte-order mark. Swapping the outer pair and
    // then the inner pair reverses it, which alone makes the file claim the other order.
    std::swap(bigEndian[8], bigEndian[11]);
    std::swap(bigEndian[9], bigEndian[10]);
    // The section header's closing length changed: a block in the middle
    // is damaged, which is no capture cut short to mend.
    std::string damagedNg = ng;
    damagedNg[27] = 0x7F;
    std::string damagedPcap = pcap;
    // The offset passes the 24-byte file header and the record's 8 bytes of time stamp, then lands
    // on the third byte of the captured length. The length of 3 becomes 0x7F0003, or 8323075, far
    // past the end of the file.
    damagedPcap[24 + 8 + 2] = 0x7F;  // the first record claims 8 MB
    struct Case {
        const char* name;
        std::string bytes;
        CaptureFormat format;
        std::string reason;
    };
    // Some of these lie close to what the next test accepts. A pcap header of 6 bytes is refused
    // since its version is incomplete, while one of 10 bytes can be mended. A pcapng file short of
    // 3 bytes can be mended too, unless an earlier block is damaged as it is here.
    const Case cases[] = {
        {"the settings file", settings, CaptureFormat::Pcapng, "Is not a pcapng or pcap capture"},
        {"a single byte", "x", CaptureFormat::Pcap, "Is not a pcapng or pcap capture"},
        {"pcap where pcapng is asked for", pcap, CaptureFormat::Pcapng,
         "Is a pcap capture, and capture_format asks for pcapng"},
        {"pcapng where pcap is asked for", ng, CaptureFormat::Pcap,
         "Is a pcapng capture, and capture_format asks for pcap"},
        {"pcap of another link type", otherLink, CaptureFormat::Pcap,
         "Is a pcap capture of another kind (stamps, version or link type)"},
        {"pcap header cut before its version", pcap.substr(0, 6), CaptureFormat::Pcap,
         "Is a pcap capture of another kind (stamps, version or link type)"},
        {"pcapng of the other byte order", bigEndian, CaptureFormat::Pcapng,
         "Is a pcapng capture of another byte order or version"},
        {"pcapng damaged before its last block, and cut", damagedNg.substr(0, damagedNg.size() - 3),
         CaptureFormat::Pcapng, "Is a pcapng capture cut short inside its last block"},
        {"pcap damaged before its last record", damagedPcap, CaptureFormat::Pcap,
         "Is a pcap capture damaged before its end"},
    };
    const uint8_t frame[] = {0xAA, 0x01};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch("not-ours");
        writeFile(path, c.bytes);
        std::string reason;
        EXPECT_FALSE(captureTargetUsable({path, c.format}, reason));
        EXPECT_EQ(reason, c.reason);
        {
            // A switch that opens it all the same writes nothing to it.
            CaptureFile capture({path, c.format}, 3);
            capture.frame(1, false, frame, sizeof frame, kNoon);
            EXPECT_TRUE(capture.failed());
            uint8_t line[300];
            const uint16_t n = capture.takeReport(line, sizeof line);
            // The operator is told the same reason that the check gave, so the two paths must
            // agree word for word.
            EXPECT_EQ(std::string(line, line + n), "*** Capture file " + path + " cannot be written: " + c.reason + "\r");
        }
        // The capture has been destroyed by now, so bytes written on closing would show up here as
        // well.
        EXPECT_EQ(contents(path), c.bytes) << "the file was changed";
        std::remove(path.c_str());
    }
    std::remove(ngPath.c_str());
    std::remove(pcapPath.c_str());
}

TEST(CaptureFile, ACaptureOfOursCutShortIsCutBackToItsLastWholeBlockAndAddedTo) {
    const std::string ngPath = scratch("cut.pcapng"), pcapPath = scratch("cut.pcap");
    std::remove(ngPath.c_str());
    std::remove(pcapPath.c_str());
    twoRuns(ngPath, CaptureFormat::Pcapng);
    twoRuns(pcapPath, CaptureFormat::Pcap);
    const std::string ng = contents(ngPath), pcap = contents(pcapPath);
    // Each byte goes through uint8_t first; a plain char of 0x80 or more could be negative and
    // would spoil the bits above it.
    auto le32 = [](const std::string& b, size_t at) {
        return size_t{static_cast<uint8_t>(b[at])} | size_t{static_cast<uint8_t>(b[at + 1])} << 8 |
               size_t{static_cast<uint8_t>(b[at + 2])} << 16 | size_t{static_cast<uint8_t>(b[at + 3])} << 24;
    };
    // The last block's length closes the file; the records are walked.
    const size_t lastBlock = le32(ng, ng.size() - 4);
    size_t lastRecord = 0;
    // A record is a 16-byte header and its data, with the captured length at offset 8. The three
    // records take 19, 20 and 18 bytes, so the walk goes from 24 to 43, 63 and 81, the end of the
    // file. It leaves 18 in lastRecord, the size of the final one.
    for (size_t at = 24; at < pcap.size(); at += lastRecord) lastRecord = 16 + le32(pcap, at + 8);
    struct Case {
        const char* name;
        std::string bytes;
        CaptureFormat format;
        size_t framesKept;     // of the three the two runs wrote
        size_t bytesTakenOff;  // 0: nothing was said
    };
    // The bytes taken off are what is left of the broken piece: a last record of 18 bytes cut by 1
    // leaves 17 to remove. A cut inside the file's own header leaves nothing to keep, so the whole
    // remainder goes and a new capture begins. The uncut files show that nothing is removed or
    // said without need.
    const Case cases[] = {
        {"pcapng cut inside its last block", ng.substr(0, ng.size() - 3), CaptureFormat::Pcapng, 2, lastBlock - 3},
        {"pcapng cut inside its header", ng.substr(0, 20), CaptureFormat::Pcapng, 0, 20},
        {"pcap cut inside its last record", pcap.substr(0, pcap.size() - 1), CaptureFormat::Pcap, 2, lastRecord - 1},
        {"pcap cut inside a record's header", pcap.substr(0, 24 + 5), CaptureFormat::Pcap, 0, 5},
        {"pcap cut inside its header", pcap.substr(0, 10), CaptureFormat::Pcap, 0, 10},
        {"pcapng whole", ng, CaptureFormat::Pcapng, 3, 0},
        {"pcap whole", pcap, CaptureFormat::Pcap, 3, 0},
    };
    const uint8_t frame[] = {0xDD, 0x04};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch("mended");
        writeFile(path, c.bytes);
        std::string reason;
        EXPECT_TRUE(captureTargetUsable({path, c.format}, reason)) << reason;
        EXPECT_EQ(contents(path), c.bytes) << "the check alone changes nothing";
        ::testing::internal::CaptureStderr();
        {
            CaptureFile capture({path, c.format}, 2);
            // The new frame must follow directly on the last whole block or record. Left-over
            // bytes between them would make the reader lose its place.
            capture.frame(2, false, frame, sizeof frame, kNoon);
            EXPECT_FALSE(capture.failed());
        }
        // The notice of a mended file comes on stderr, not through takeReport, and the capture
        // does not count as failed.
        const std::string said = ::testing::internal::GetCapturedStderr();
        if (c.bytesTakenOff == 0) {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_NE(said.find(path + ": the capture ended inside a "), std::string::npos) << said;
            EXPECT_NE(said.find("cut back to its last whole one, " + std::to_string(c.bytesTakenOff) +
                                " bytes taken off, and added to"),
                      std::string::npos)
                << said;
        }
        const std::vector<std::string> frames = readBack(path);
        ASSERT_EQ(frames.size(), c.framesKept + 1);
        // A skip would mean that the reader met remains of the cut piece, even if the number of
        // events happened to be right.
        for (const std::string& f : frames) EXPECT_EQ(f.rfind("skip", 0), std::string::npos) << f;
        // These 18 characters cover port, direction and bytes, and leave out the ticks, which this
        // test does not set up to compare.
        EXPECT_EQ(frames.back().substr(0, 18), "port 2 heard DD04 ");
        std::remove(path.c_str());
    }
    std::remove(ngPath.c_str());
    std::remove(pcapPath.c_str());
}

TEST(CaptureFile, AWriteThatFailsPartWayIsTakenBackAndTheNextRunAddsToTheFile) {
    // A file-size limit stops a write part-way, as a full disk does; the
    // child that writes under it leaves the file to the next run.
    for (const CaptureFormat format : {CaptureFormat::Pcapng, CaptureFormat::Pcap}) {
        SCOPED_TRACE(format == CaptureFormat::Pcapng ? "pcapng" : "pcap");
        const std::string path = scratch("limited.cap");
        std::remove(path.c_str());
        // The limit is set in a child process because it holds for the whole process and a lowered
        // hard limit cannot in general be raised again.
        const pid_t child = ::fork();
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            // With SIGXFSZ ignored, crossing the limit makes the write fail instead of killing the
            // child. The limit falls inside a packet: a pcap record here takes 16 + 1 + 97 = 114
            // bytes, so eight of them end at 936 and the ninth would reach 1050.
            const rlimit limit{1000, 1000};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
            CaptureFile capture({path, format}, 1);
            const std::vector<uint8_t> frame(97, 0x41);
            // The count of 100 only bounds the loop. Leaving by _exit runs no destructor, so the
            // broken packet must be taken back when the write fails and not when the file is
            // closed. Exit code 0 means the write failed as wanted, 3 that it did not, and 2 that
            // the limit could not be set.
            for (int i = 0; i < 100 && !capture.failed(); ++i) capture.frame(1, false, frame.data(), frame.size(), kNoon);
            ::_exit(capture.failed() ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // The parent has no limit and sees the file just as the child left it. There must be some
        // whole frames, or the checks after this would prove little.
        const std::vector<std::string> before = readBack(path);
        ASSERT_FALSE(before.empty());
        for (const std::string& f : before) EXPECT_EQ(f.rfind("skip", 0), std::string::npos) << f;
        std::string reason;
        EXPECT_TRUE(captureTargetUsable({path, format}, reason)) << reason;
        ::testing::internal::CaptureStderr();
        {
            const uint8_t frame[] = {0xDD, 0x04};
            CaptureFile next({path, format}, 1);
            next.frame(1, false, frame, sizeof frame, kNoon);
            EXPECT_FALSE(next.failed());
        }
        // Silence shows that the failing run had already removed its partial packet; otherwise the
        // next one would have had to cut it off and say so.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "nothing to mend";
        EXPECT_EQ(readBack(path).size(), before.size() + 1);
        std::remove(path.c_str());
    }
}

TEST(CaptureFile, NothingThereAnEmptyFileOrAStreamIsANewCapture) {
    const std::string missing = scratch("new.pcapng"), empty = scratch("empty.pcapng");
    std::remove(missing.c_str());
    writeFile(empty, "");
    const std::string folder = scratch("folder.pcapng");
    std::filesystem::create_directories(folder);
    struct Case {
        const char* name;
        std::string path;
        bool usable;
        std::string reason;
    };
    // A device has no earlier capture to check or add to, so it is accepted as it stands. A folder
    // is refused by the check, before a switch tries to write there.
    const Case cases[] = {
        {"nothing there", missing, true, ""},
        {"an empty file", empty, true, ""},
        {"a device", "/dev/null", true, ""},
        {"a folder", folder, false, "Is a directory, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        EXPECT_EQ(captureTargetUsable({c.path, CaptureFormat::Pcapng}, reason), c.usable);
        EXPECT_EQ(reason, c.reason);
    }
    for (const std::string& path : {missing, empty}) {
        SCOPED_TRACE(path);
        const uint8_t frame[] = {0xAA, 0x01};
        {
            CaptureFile capture({path, CaptureFormat::Pcapng}, 1);
            capture.frame(1, false, frame, sizeof frame, kNoon);
            EXPECT_FALSE(capture.failed());
        }
        // One frame read back without an error also shows that the file header was written, for
        // the missing file and the empty one alike.
        EXPECT_EQ(readBack(path).size(), 1u);
        std::remove(path.c_str());
    }
    // A folder can be removed this way only while it is empty, which it still is, as nothing was
    // written into it.
    std::filesystem::remove(folder);
}

}  // namespace
}  // namespace kvx

namespace kvx {
namespace {

// A capture with a size limit keeps the newest frames in PATH, PATH.1 (the
// file before) up to PATH.4, each a capture of its own no larger than the
// limit, and drops the oldest: a flood fills no disk.
TEST(CaptureFile, ASizeLimitRotatesTheFilesAndKeepsTheNewestFrames) {
    for (const CaptureFormat format : {CaptureFormat::Pcapng, CaptureFormat::Pcap}) {
        SCOPED_TRACE(format == CaptureFormat::Pcapng ? "pcapng" : "pcap");
        const std::string path = scratch("rotated.cap"), whole = scratch("whole.cap");
        // The loop clears one number beyond those kept, because a leftover file there would fail
        // the check for too many files.
        for (int i = 0; i <= kCaptureFilesKept + 1; ++i)
            std::remove((i == 0 ? path : path + "." + std::to_string(i)).c_str());
        std::remove(whole.c_str());
        constexpr uint64_t kLimit = 1000;
        constexpr int64_t kAt = (int64_t{19000} * 86400 + 12 * 3600) * 1000000;
        {
            // Both captures get the same frames; the one without a limit serves as the reference
            // for what the rotated files should still hold.
            CaptureFile limited({path, format, kLimit}, 2), unlimited({whole, format}, 2);
            // This must be more than the kept files can hold. A pcap record takes 16 + 1 + 40 = 57
            // bytes, so at most 17 fit in 1000 bytes after the 24-byte header, and five files hold
            // no more than 85 of the 120.
            for (int n = 0; n < 120; ++n) {
                std::vector<uint8_t> frame(40, static_cast<uint8_t>(n));
                frame[0] = static_cast<uint8_t>(n >> 8);
                const uint8_t port = n % 2 == 0 ? 1 : 2;
                for (CaptureFile* c : {&limited, &unlimited}) c->frame(port, n % 3 == 0, frame.data(), frame.size(), kAt);
            }
            EXPECT_FALSE(limited.failed());
        }
        std::vector<std::string> kept;
        // The highest number is the oldest file, so counting down to the plain path joins the
        // frames in the order they were written.
        for (int i = kCaptureFilesKept; i >= 0; --i) {
            const std::string file = i == 0 ? path : path + "." + std::to_string(i);
            struct stat info {};
            ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
            EXPECT_LE(static_cast<uint64_t>(info.st_size), kLimit) << file;
            // Each file is read by itself, so it needs a header of its own and cannot lean on the
            // file before it.
            const std::vector<std::string> frames = readBack(file);
            EXPECT_FALSE(frames.empty()) << file;
            kept.insert(kept.end(), frames.begin(), frames.end());
        }
        struct stat beyond {};
        EXPECT_NE(::stat((path + "." + std::to_string(kCaptureFilesKept + 1)).c_str(), &beyond), 0)
            << "more numbered files than are kept";
        const std::vector<std::string> all = readBack(whole);
        // This has to stop the test when it fails: the next check steps back from the end of the
        // full list by the number kept, which must not pass its beginning.
        ASSERT_LT(kept.size(), all.size()) << "the oldest frames are dropped";
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), all.end() - static_cast<long>(kept.size())))
            << "the files hold the newest frames, in order, none twice or missing";
    }
}

}  // namespace
}  // namespace kvx
