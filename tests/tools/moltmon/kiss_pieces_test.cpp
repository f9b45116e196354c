// A KISS capture cut into pieces at FENDs, mapped or read ahead from a
// stream, and deframed on the workers: the text and the reasons must be
// those of one reader going through the stream, whatever the pieces' and
// chunks' sizes, the reads' sizes and the workers, with frames damaged
// across piece and chunk edges, FENDs at the edges and runs longer than a
// chunk without a FEND.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/monitor/monitor_record.h"
#include "tools/moltmon/batch_monitor.h"
#include "tools/moltmon/kiss_pieces.h"
#include "tools/moltmon/kiss_reader.h"

namespace moltmon {
namespace {

using Bytes = std::vector<uint8_t>;

struct StringOut : ByteOut {
    void write(const uint8_t* bytes, size_t count) override { text.append(reinterpret_cast<const char*>(bytes), count); }
    std::string text;
};

struct ReasonList : Reasons {
    void skipped(Position at, const std::string& why) override {
        list.push_back(std::string(at.unit) + " " + std::to_string(at.value) + ": " + why);
    }
    std::vector<std::string> list;
};

// The frames a reader finds, to the monitor as moltmon's decoder gives them
// (a frame the monitor cannot show is a reason), the port from the KISS byte.
class ToMonitor : public CaptureHandler {
public:
    ToMonitor(FrameTaker& frames, Reasons& reasons) : frames_(frames), reasons_(reasons) {}
    void frame(const CapturedFrame& f, Position at) override {
        const size_t length = std::min(f.length, static_cast<size_t>(molt::record::kMaxFrameLength));
        if (f.length < 15 || molt::monitorDigipeaterCount(f.bytes, length) < 0) {
            skipped(at, "frame of " + std::to_string(f.length) + " bytes not shown");
            return;
        }
        frames_.addFrame(f.bytes, length, f.port, static_cast<uint32_t>(at.value), f.inInput);
    }
    void skipped(Position at, const std::string& why) override { reasons_.skipped(at, why); }

private:
    FrameTaker& frames_;
    Reasons& reasons_;
};

struct KissPieceReader : PieceReader {
    void read(const CapturePiece& piece, FrameTaker& frames, Reasons& reasons) const override {
        EXPECT_EQ(piece.kind, PieceKind::Kiss);
        ToMonitor handler(frames, reasons);
        KissReader(handler, piece.firstNumber).read(piece.data, piece.size);
    }
};

void address(Bytes& frame, const char* call, bool last) {
    for (int i = 0; i < 6; ++i) frame.push_back(static_cast<uint8_t>((call[i] != '\0' ? call[i] : ' ') << 1));
    frame.push_back(static_cast<uint8_t>(0x60 | (last ? 1 : 0)));
}

// A UI frame of `length` text bytes, FEND and FESC among them now and then.
Bytes uiFrame(std::mt19937& random, size_t length) {
    Bytes frame;
    address(frame, "CQ\0\0\0\0", false);
    address(frame, "W1ABC\0", true);
    frame.push_back(0x03);
    frame.push_back(0xF0);
    for (size_t i = 0; i < length; ++i) {
        const unsigned r = random() % 16;
        frame.push_back(r == 0 ? 0xC0 : r == 1 ? 0xDB : static_cast<uint8_t>('a' + random() % 26));
    }
    return frame;
}

void putKiss(Bytes& stream, uint8_t command, const Bytes& frame, bool closed = true) {
    stream.push_back(0xC0);
    stream.push_back(command);
    for (uint8_t b : frame) {
        if (b == 0xC0 || b == 0xDB) {
            stream.push_back(0xDB);
            stream.push_back(b == 0xC0 ? 0xDC : 0xDD);
        } else {
            stream.push_back(b);
        }
    }
    if (closed) stream.push_back(0xC0);
}

struct Stream {
    const char* name;
    Bytes bytes;
};

// Streams of every kind of damage the codec reports, each beside plain frames.
std::vector<Stream> streams() {
    std::mt19937 random(28);
    auto frames = [&](Bytes& s, int count) {
        for (int i = 0; i < count; ++i)
            putKiss(s, static_cast<uint8_t>((i % 3) << 4), uiFrame(random, random() % 300));
    };
    std::vector<Stream> out;
    Bytes plain;
    frames(plain, 60);
    out.push_back({"plain frames, FEND and FESC escaped", plain});

    Bytes damaged;
    frames(damaged, 10);
    damaged.insert(damaged.end(), {0xC0, 0x00, 0x41, 0xDB, 0x41, 0x42, 0xC0});  // FESC before 'A'
    frames(damaged, 10);
    damaged.insert(damaged.end(), {0xC0, 0x00, 0x41, 0x42, 0xDB, 0xC0});  // FESC FEND: cut short
    frames(damaged, 5);
    damaged.insert(damaged.end(), {0xC0, 0x01, 0x05, 0xC0, 0xC0, 0xC0});  // a parameter, FEND runs
    Bytes overlong(3000, 0x41);
    damaged.push_back(0xC0);
    damaged.insert(damaged.end(), overlong.begin(), overlong.end());
    frames(damaged, 10);
    damaged.push_back(0xC0);
    for (int i = 0; i < 2500; ++i) damaged.push_back(static_cast<uint8_t>(i % 50 == 0 ? 0xDB : 0x30 + i % 40));
    frames(damaged, 10);
    for (int i = 0; i < 30; ++i) damaged[200 + static_cast<size_t>(random() % (damaged.size() - 400))] = 0xDB;
    out.push_back({"bad escapes, overlong frames and runs without a FEND", damaged});

    Bytes stray = {0x41, 0x42, 0x43, 0xDB, 0x44};
    frames(stray, 20);
    putKiss(stray, 0x00, uiFrame(random, 40), false);
    out.push_back({"stray bytes first, a frame left open last", stray});

    Bytes none(5000, 0x5A);
    out.push_back({"no FEND at all", none});
    return out;
}

molt::MonitorSettings shownSettings() {
    molt::MonitorSettings settings;
    settings.monitorOn = 1;
    return settings;
}

struct Result {
    std::string text;
    std::vector<std::string> reasons;
};

Result oneReader(const Bytes& stream) {
    Result r;
    StringOut out;
    ReasonList reasons;
    {
        BatchMonitor monitor(shownSettings(), false, nullptr, out, 0);
        ToMonitor handler(monitor, reasons);
        KissReader(handler).read(stream.data(), stream.size());
    }
    r.text = out.text;
    r.reasons = reasons.list;
    return r;
}

TEST(KissPieces, AMappedCaptureCutAtFendsReadsAsOneRun) {
    const KissPieceReader pieceReader;
    for (const Stream& s : streams()) {
        SCOPED_TRACE(s.name);
        const Result want = oneReader(s.bytes);
        ASSERT_FALSE(want.text.empty() && want.reasons.empty());
        for (size_t pieceBytes : {size_t{1}, size_t{7}, size_t{64}, size_t{1000}, size_t{1} << 18}) {
            for (unsigned workers : {0u, 3u}) {
                SCOPED_TRACE(std::to_string(pieceBytes) + " bytes a piece, " + std::to_string(workers) + " workers");
                StringOut out;
                ReasonList reasons;
                {
                    BatchMonitor monitor(shownSettings(), false, nullptr, out, workers,
                                         BatchMonitor::kDefaultBatchRecords, &pieceReader, &reasons);
                    cutKissPieces(s.bytes.data(), s.bytes.size(), monitor, pieceBytes);
                }
                EXPECT_EQ(out.text, want.text);
                EXPECT_EQ(reasons.list, want.reasons);
            }
        }
    }
}

TEST(KissPieces, AStreamReadAheadIntoChunksReadsAsOneRun) {
    // Chunks smaller than a frame send most frames through the run read on
    // the reading thread; larger ones carry frames across their edges.
    const KissPieceReader pieceReader;
    struct Case {
        size_t chunk;
        size_t pieceBytes;
        size_t read;        // bytes a read at most
        bool pauseEachRead;  // the writer pauses after every read
    };
    const Case cases[] = {{16, 1, 5, false},       {64, 7, 64, true},       {300, 50, 7, false},
                          {1000, 100, 333, true},  {4096, 1000, 4096, false}, {4096, 1, 1, false},
                          {1 << 20, 1 << 18, 65536, false}};
    for (const Stream& s : streams()) {
        SCOPED_TRACE(s.name);
        const Result want = oneReader(s.bytes);
        for (const Case& c : cases) {
            SCOPED_TRACE("chunks of " + std::to_string(c.chunk) + ", pieces of " + std::to_string(c.pieceBytes) +
                         ", reads of " + std::to_string(c.read) + (c.pauseEachRead ? ", paused" : ""));
            StringOut out;
            ReasonList reasons;
            {
                BatchMonitor monitor(shownSettings(), false, nullptr, out, 2, BatchMonitor::kDefaultBatchRecords,
                                     &pieceReader, &reasons);
                ToMonitor spans(monitor, reasons);
                KissStreamPieces pieces(monitor, spans, c.chunk, c.pieceBytes);
                // The first bytes come as moltmon reads them to tell the format.
                const size_t first = std::min<size_t>(4, s.bytes.size());
                pieces.give(s.bytes.data(), first);
                size_t at = first;
                while (at < s.bytes.size()) {
                    size_t room = 0;
                    uint8_t* into = pieces.room(room);
                    ASSERT_GT(room, 0u);
                    const size_t n = std::min({room, c.read, s.bytes.size() - at});
                    std::copy_n(s.bytes.begin() + static_cast<std::ptrdiff_t>(at), n, into);
                    at += n;
                    pieces.took(n);
                    if (c.pauseEachRead) {
                        pieces.pause();
                        monitor.flush();
                    }
                }
                pieces.finish();
            }
            EXPECT_EQ(out.text, want.text);
            EXPECT_EQ(reasons.list, want.reasons);
        }
    }
}

TEST(KissPieces, APauseShowsEveryFrameWhoseFendHasCome) {
    // A live port: each frame is shown as soon as its closing FEND is in,
    // before any more of the stream comes.
    std::mt19937 random(3);
    const KissPieceReader pieceReader;
    StringOut out;
    ReasonList reasons;
    BatchMonitor monitor(shownSettings(), false, nullptr, out, 2, BatchMonitor::kDefaultBatchRecords, &pieceReader,
                         &reasons);
    ToMonitor spans(monitor, reasons);
    KissStreamPieces pieces(monitor, spans);
    for (int i = 0; i < 5; ++i) {
        Bytes frame;
        putKiss(frame, 0x00, uiFrame(random, 20));
        const size_t before = out.text.size();
        pieces.give(frame.data(), frame.size() - 1);  // all but its FEND
        pieces.pause();
        monitor.flush();
        EXPECT_EQ(out.text.size(), before) << "frame " << i << " shown before its FEND came";
        pieces.give(&frame.back(), 1);
        pieces.pause();
        monitor.flush();
        EXPECT_NE(out.text.find("W1ABC>CQ", before), std::string::npos) << "frame " << i << " not shown at its FEND";
    }
    pieces.finish();
    EXPECT_EQ(reasons.list, std::vector<std::string>{});
}

}  // namespace
}  // namespace moltmon
