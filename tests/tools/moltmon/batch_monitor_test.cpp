// moltmon decodes a capture in batches on several threads: the text must be
// the one a single monitor gives over the same records in one run, whatever
// the batch size and the number of workers, for session lines and raw, and
// whether the batch is given whole records or the frames to make them of.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/moltmon/batch_monitor.h"

namespace moltmon {
namespace {

struct StringOut : ByteOut {
    void write(const uint8_t* bytes, size_t count) override { text.append(reinterpret_cast<const char*>(bytes), count); }
    std::string text;
};

struct FixedTicks : molt::TickCounter {
    uint32_t ticksSinceMidnight() override { return ticks; }
    uint32_t ticks = 0;
};

void address(std::vector<uint8_t>& frame, const char* call, bool last) {
    for (int i = 0; i < 6; ++i) frame.push_back(static_cast<uint8_t>((call[i] != '\0' ? call[i] : ' ') << 1));
    frame.push_back(static_cast<uint8_t>(0x60 | (last ? 1 : 0)));
}

// Frames of several kinds: UI text of every length up to past two lines
// (so that lines end anywhere, exactly at 80 included, and with CRs and
// control bytes inside), and RR frames.
std::vector<std::vector<uint8_t>> records() {
    std::vector<std::vector<uint8_t>> out;
    for (int n = 0; n < 300; ++n) {
        std::vector<uint8_t> frame;
        address(frame, "CQ\0\0\0\0", false);
        address(frame, "W1ABC\0", true);
        if (n % 5 == 4) {
            frame.push_back(0x21);  // RR
        } else {
            frame.push_back(0x03);
            frame.push_back(0xF0);
            const int length = (n * 37) % 170;
            for (int i = 0; i < length; ++i) {
                uint8_t c = static_cast<uint8_t>('a' + (i + n) % 26);
                if (i % 61 == 60) c = 0x0D;
                if (i % 47 == 46) c = 0x01;
                if (i % 29 == 28) c = ' ';
                frame.push_back(c);
            }
        }
        std::vector<uint8_t> record(molt::kMonitorFetchSize);
        uint8_t(&r)[molt::kMonitorFetchSize] = *reinterpret_cast<uint8_t(*)[molt::kMonitorFetchSize]>(record.data());
        EXPECT_TRUE(molt::fillMonitorRecord(r, static_cast<uint8_t>(1 + n % 3), frame.data(), frame.size(),
                                            static_cast<uint16_t>(n * 1000)));
        out.push_back(record);
    }
    return out;
}

size_t frameLength(const std::vector<uint8_t>& record) {
    return static_cast<size_t>(record[molt::record::kLength] | record[molt::record::kLength + 1] << 8) -
           molt::record::kFrame;
}

uint32_t ticksOf(size_t n) { return static_cast<uint32_t>(n * 1000); }

std::string oneMonitor(const std::vector<std::vector<uint8_t>>& rs, bool raw) {
    StringOut out;
    SessionLines lines(out);
    RawBytes bytes(out);
    molt::CharSink& sink = raw ? static_cast<molt::CharSink&>(bytes) : lines;
    FixedTicks ticks;
    molt::MonitorSettings settings;
    settings.monitorOn = 1;
    molt::Monitor monitor(sink, ticks, settings);
    for (size_t i = 0; i < rs.size(); ++i) {
        ticks.ticks = ticksOf(i);
        monitor.monitorStep(rs[i].data());
    }
    if (!raw) lines.finish();
    return out.text;
}

TEST(BatchMonitor, GivesTheTextOfOneMonitorForEveryBatchSizeAndWorkerCount) {
    const auto rs = records();
    molt::MonitorSettings settings;
    settings.monitorOn = 1;
    struct Case {
        unsigned workers;
        size_t batch;
        size_t flushEvery;  // records between flushes, as a stream's reads give them; 0: none
    };
    const Case cases[] = {{0, 1, 0},  {0, 7, 0},  {0, 4096, 0}, {1, 1, 0},   {3, 7, 0},
                          {3, 64, 0}, {4, 4096, 0}, {0, 4096, 1}, {0, 4096, 5}, {3, 64, 3}};
    for (const bool raw : {false, true}) {
        const std::string expected = oneMonitor(rs, raw);
        ASSERT_NE(expected.find("W1ABC>CQ"), std::string::npos);
        for (const Case& c : cases) {
            SCOPED_TRACE((raw ? "raw, " : "lines, ") + std::to_string(c.workers) + " workers, batches of " +
                         std::to_string(c.batch) + ", flushed every " + std::to_string(c.flushEvery));
            StringOut out;
            {
                BatchMonitor monitor(settings, raw, nullptr, out, c.workers, c.batch);
                for (size_t i = 0; i < rs.size(); ++i) {
                    if (i % 2 == 0)
                        monitor.addRecord(rs[i].data(), molt::kMonitorFetchSize, ticksOf(i));
                    else
                        monitor.addFrame(rs[i].data() + molt::record::kFrame, frameLength(rs[i]),
                                         rs[i][molt::record::kPort], ticksOf(i));
                    if (c.flushEvery != 0 && (i + 1) % c.flushEvery == 0) {
                        const size_t before = out.text.size();
                        monitor.flush();
                        EXPECT_GT(out.text.size(), before) << "a flush wrote nothing of record " << i;
                    }
                }
            }
            EXPECT_EQ(out.text, expected);
        }
    }
}

}  // namespace
}  // namespace moltmon
