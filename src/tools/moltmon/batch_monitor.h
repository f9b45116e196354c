// The frame monitor over a whole capture, on every core. Frames are taken
// in order into batches, as they are (the workers make the monitor records
// of them), or a mapped capture comes as pieces of its records, which the
// workers read for themselves; each batch is decoded on its own (a monitor
// and session lines of its own, into memory) by a pool of workers, and the
// batches' text (and the reasons a piece's reading passed frames over) is
// written out in the order the frames came.
//
// A batch decoded apart gives the text the same records give in one run:
// the monitor's text for a record always begins with its time stamp, never
// with a CR, so a line the batch before left open is ended the same way by
// that batch's finish() as by the next record's first character.
#pragma once
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "common/monitor/monitor.h"
#include "common/monitor/monitor_record.h"
#include "common/monitor/monitor_settings.h"
#include "common/platform/tick_counter.h"
#include "tools/moltmon/capture.h"
#include "tools/moltmon/plain_pcap.h"
#include "tools/moltmon/session_lines.h"

namespace moltmon {

// Bytes kept in memory, for a batch's text: appended with a copy and no
// more; the room grows to the largest batch's text and is kept.
class MemoryOut : public ByteOut {
public:
    void write(const uint8_t* bytes, size_t count) override {
        if (count == 0) return;
        std::memcpy(makeRoom(count), bytes, count);
        used_ += count;
    }
    void writeLine(const uint8_t* bytes, size_t count) override {
        uint8_t* at = makeRoom(count + 1);
        std::memcpy(at, bytes, count);
        at[count] = '\n';
        used_ += count + 1;
    }
    uint8_t* room(size_t count) override { return makeRoom(count); }
    void wrote(size_t kept) override { used_ += kept; }
    const uint8_t* data() const { return store_.get(); }
    size_t size() const { return used_; }
    void clear() { used_ = 0; }

private:
    uint8_t* makeRoom(size_t count) {
        if (capacity_ - used_ < count) {
            size_t grown = capacity_ < kFirstRoom ? kFirstRoom : capacity_ * 2;
            while (grown - used_ < count) grown *= 2;
            std::unique_ptr<uint8_t[]> larger(new uint8_t[grown]);
            if (used_ != 0) std::memcpy(larger.get(), store_.get(), used_);
            store_ = std::move(larger);
            capacity_ = grown;
        }
        return store_.get() + used_;
    }

    // More than a batch's text takes (some 300 KB for 2048 frames): a batch
    // seldom grows, and only the pages it writes are ever taken.
    static constexpr size_t kFirstRoom = 1 << 20;
    std::unique_ptr<uint8_t[]> store_;
    size_t capacity_ = 0;
    size_t used_ = 0;
};

// Where the frames of a capture go to be shown.
class FrameTaker {
public:
    virtual ~FrameTaker() = default;
    virtual void addFrame(const uint8_t* frame, size_t length, uint8_t portByte, uint32_t ticks,
                          bool lasting = false) = 0;
    virtual void addRecord(const uint8_t* record, size_t length, uint32_t ticks) = 0;
};

enum class PieceKind : uint8_t { PlainPcap, Kiss, Pcapng };

// A piece of a capture, which a worker reads for itself: whole records of
// plain pcap or whole pcapng blocks (of a section that counts `interfaces`
// for them), the packets numbered from `firstNumber`; or KISS bytes from
// FEND to FEND that begin at the stream offset `firstNumber`.
struct CapturePiece {
    const uint8_t* data = nullptr;
    size_t size = 0;
    PlainPcapFormat format;
    size_t firstNumber = 0;
    PieceKind kind = PieceKind::PlainPcap;
    uint32_t interfaces = 0;
};

// Reads a piece on a worker: its frames to `frames`, the reasons it passes
// any over to `reasons`. Called on several workers at once: it keeps no
// state of its own between calls.
class PieceReader {
public:
    virtual ~PieceReader() = default;
    virtual void read(const CapturePiece& piece, FrameTaker& frames, Reasons& reasons) const = 0;
};

class BatchMonitor : public FrameTaker {
public:
    static constexpr size_t kDefaultBatchRecords = 2048;
    // A batch of copied frames (a stream's) is handed on at this many bytes
    // too, so that memory stays bounded by the batches in flight whatever
    // the frames' lengths.
    static constexpr size_t kBatchCopyBytes = 1 << 17;
    // Batches in flight (being decoded, waiting, or decoded and waiting to
    // be written): so many a worker and beside them, and never more than
    // the most, which bounds memory (a batch's text is some 300 KB).
    static constexpr size_t kBatchesAWorker = 2;
    static constexpr size_t kBatchesBeside = 4;
    static constexpr size_t kMostInFlight = 32;

    // `workers` 0 decodes each batch on the calling thread when it is full.
    // `raw`: the monitor's characters as they are, not session lines;
    // otherwise the lines' cells as `glyphs` show them (unchanged if null).
    // `pieces` reads the pieces given to addPiece(), and `reasons` takes
    // the reasons found there, in the order of the input, as their text is
    // written.
    BatchMonitor(const molt::MonitorSettings& settings, bool raw, const molt::Cp437Text* glyphs, ByteOut& out,
                 unsigned workers, size_t batchRecords = kDefaultBatchRecords, const PieceReader* pieces = nullptr,
                 Reasons* reasons = nullptr)
        : settings_(settings),
          raw_(raw),
          glyphs_(glyphs),
          out_(out),
          batchRecords_(batchRecords < 1 ? 1 : batchRecords),
          pieces_(pieces),
          reasons_(reasons) {
        current_ = takeFreeBatch();
        for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
        inFlight_ = workers == 0 ? 2 : std::min<size_t>(kBatchesAWorker * workers + kBatchesBeside, kMostInFlight);
    }
    ~BatchMonitor() { finish(); }
    BatchMonitor(const BatchMonitor&) = delete;
    BatchMonitor& operator=(const BatchMonitor&) = delete;

    // A frame of at most a monitor record's frame length, to be shown on
    // the port of `portByte` at the time of day `ticks`. A frame whose bytes
    // stay valid until finish() (`lasting`: a mapped capture's own) is
    // decoded where it lies; any other is copied into the batch.
    void addFrame(const uint8_t* frame, size_t length, uint8_t portByte, uint32_t ticks,
                  bool lasting = false) override {
        add(frame, length, portByte, false, ticks, lasting);
    }
    // A whole monitor record, or the start of one (the rest is zeros), of at
    // most kMonitorFetchSize bytes.
    void addRecord(const uint8_t* record, size_t length, uint32_t ticks) override {
        add(record, length, 0, true, ticks, false);
    }
    // A piece of a mapped capture, in its place after the frames added so
    // far: a worker reads its frames for itself, so that the reading thread
    // only cuts the capture into pieces.
    void addPiece(const CapturePiece& piece) {
        if (!current_->items.empty()) submit();
        current_->piece = piece;
        current_->hasPiece = true;
        submit();
    }
    // Decodes the frames taken so far and writes their text out, for a
    // stream read as it comes: what has arrived is shown before the next
    // read waits. The text is the same as if no flush had come between.
    void flush() {
        if (finished_) return;
        if (!current_->items.empty()) submit();
        while (!order_.empty()) writeOldest();
    }
    // Writes the oldest batch's text out (waiting for it, or decoding it),
    // for a reader that must wait for room.
    void writeOne() {
        if (finished_) return;
        if (!current_->items.empty()) submit();
        if (!order_.empty()) writeOldest();
    }
    // How many pieces have had their text written.
    size_t piecesWritten() const { return piecesWritten_; }
    // Decodes what is left and writes all the text out; waits for the workers.
    void finish() {
        if (finished_) return;
        finished_ = true;
        if (!current_->items.empty()) submit();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : workers_) t.join();
        workers_.clear();
        while (!order_.empty()) writeOldest();
    }

private:
    // Sixteen bytes: the reading thread writes one a frame, and a line of
    // them is passed to the worker that decodes them.
    struct Item {
        // The caller's bytes where `inCopy` is false; otherwise the offset of
        // the bytes in the batch's copy, as an address would mislead once the
        // copy grows.
        uintptr_t where;
        uint32_t ticks;
        uint16_t length;
        uint8_t portByte;
        bool wholeRecord : 1;
        bool inCopy : 1;
    };
    static_assert(sizeof(Item) == 16);
    struct Batch {
        std::vector<uint8_t> bytes;
        std::vector<Item> items;
        CapturePiece piece;
        bool hasPiece = false;
        // What the piece's reading passed over, to be reported in order.
        std::vector<std::pair<Position, std::string>> reasons;
        MemoryOut text;
        bool decoded = false;
    };
    struct BatchClock : molt::TickCounter {
        uint32_t ticksSinceMidnight() override { return ticks; }
        uint32_t ticks = 0;
    };

    // A batch's records through its own monitor, one at a time. A frame is
    // made into a record in the monitor's own work copy, with no fetch
    // buffer between; a whole record is fetched as the terminal fetches one,
    // and leaves the copy to be cleared for the next frame.
    class Steps {
    public:
        Steps(molt::Monitor& monitor, BatchClock& clock) : monitor_(monitor), clock_(clock) {}
        void frame(const uint8_t* bytes, size_t length, uint8_t portByte, uint32_t ticks) {
            clock_.ticks = ticks;
            uint8_t* const work = monitor_.workCopy();
            if (frameEnd_ == molt::kMonitorCopySize) {
                std::memset(work, 0, molt::kMonitorCopySize);
                frameEnd_ = molt::record::kFrame;
            }
            if (length > static_cast<size_t>(molt::record::kMaxFrameLength)) length = molt::record::kMaxFrameLength;
            molt::placeMonitorFrame(work, frameEnd_, portByte, bytes, length, static_cast<uint16_t>(ticks));
            monitor_.stepOverWorkCopy();
        }
        void record(const uint8_t* bytes, size_t length, uint32_t ticks) {
            clock_.ticks = ticks;
            uint8_t whole[molt::kMonitorFetchSize] = {};
            if (length > static_cast<size_t>(molt::kMonitorFetchSize)) length = molt::kMonitorFetchSize;
            if (length != 0) std::memcpy(whole, bytes, length);
            monitor_.monitorStep(whole);
            frameEnd_ = molt::kMonitorCopySize;
        }

    private:
        molt::Monitor& monitor_;
        BatchClock& clock_;
        size_t frameEnd_ = molt::kMonitorCopySize;
    };
    // The frames a worker reads from a piece, each shown at once; the
    // reasons kept in the batch.
    class PieceFrames : public FrameTaker, public Reasons {
    public:
        PieceFrames(Steps& steps, Batch& batch) : steps_(steps), batch_(batch) {}
        void addFrame(const uint8_t* frame, size_t length, uint8_t portByte, uint32_t ticks, bool) override {
            steps_.frame(frame, length, portByte, ticks);
        }
        void addRecord(const uint8_t* record, size_t length, uint32_t ticks) override {
            steps_.record(record, length, ticks);
        }
        void skipped(Position at, const std::string& why) override { batch_.reasons.emplace_back(at, why); }

    private:
        Steps& steps_;
        Batch& batch_;
    };

    void add(const uint8_t* bytes, size_t length, uint8_t portByte, bool wholeRecord, uint32_t ticks, bool lasting) {
        const size_t most = wholeRecord ? molt::kMonitorFetchSize : molt::record::kMaxFrameLength;
        if (length > most) length = most;
        const uintptr_t where = lasting ? reinterpret_cast<uintptr_t>(bytes) : current_->bytes.size();
        current_->items.push_back({where, ticks, static_cast<uint16_t>(length), portByte, wholeRecord, !lasting});
        if (!lasting) current_->bytes.insert(current_->bytes.end(), bytes, bytes + length);
        if (current_->items.size() == batchRecords_ || current_->bytes.size() >= kBatchCopyBytes) submit();
    }

    void decode(Batch& batch) const {
        BatchClock clock;
        molt::MonitorSettings settings = settings_;
        SessionLines lines(batch.text, glyphs_);
        RawBytes raw(batch.text);
        molt::CharSink& sink = raw_ ? static_cast<molt::CharSink&>(raw) : lines;
        molt::Monitor monitor(sink, clock, settings);
        Steps steps(monitor, clock);
        if (batch.hasPiece) {
            PieceFrames frames(steps, batch);
            if (pieces_ != nullptr) pieces_->read(batch.piece, frames, frames);
        } else {
            for (const Item& item : batch.items) {
                const uint8_t* bytes =
                    item.inCopy ? batch.bytes.data() + item.where : reinterpret_cast<const uint8_t*>(item.where);
                if (item.wholeRecord)
                    steps.record(bytes, item.length, item.ticks);
                else
                    steps.frame(bytes, item.length, item.portByte, item.ticks);
            }
        }
        if (!raw_) lines.finish();
    }

    void submit() {
        Batch* batch = current_;
        if (workers_.empty()) {
            decode(*batch);
            batch->decoded = true;
            order_.push_back(batch);
        } else {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                order_.push_back(batch);
                waiting_.push_back(batch);
            }
            wake_.notify_one();
        }
        // Enough in flight that every worker still has a batch waiting while
        // this thread decodes one itself or writes (with one a worker and two
        // beside, the workers ran dry then: 5 cores were 74 % busy, now over
        // 90 %); beyond that, the text is written before more records are
        // taken, so memory stays bounded.
        while (order_.size() > inFlight_) writeOldest();
        current_ = takeFreeBatch();
    }

    void writeOldest() {
        Batch* batch = order_.front();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Rather than wait, this thread decodes a batch no worker has
            // taken yet: on few cores it is one more decoder.
            while (!batch->decoded && !waiting_.empty()) {
                Batch* other = waiting_.front();
                waiting_.pop_front();
                lock.unlock();
                decode(*other);
                lock.lock();
                other->decoded = true;
            }
            decoded_.wait(lock, [batch] { return batch->decoded; });
            order_.pop_front();
        }
        if (batch->text.size() != 0) out_.write(batch->text.data(), batch->text.size());
        if (reasons_ != nullptr)
            for (const auto& [at, why] : batch->reasons) reasons_->skipped(at, why);
        batch->reasons.clear();
        if (batch->hasPiece) ++piecesWritten_;
        batch->hasPiece = false;
        batch->text.clear();
        batch->items.clear();
        batch->bytes.clear();
        batch->decoded = false;
        free_.push_back(batch);
    }

    Batch* takeFreeBatch() {
        if (free_.empty()) {
            owned_.push_back(std::make_unique<Batch>());
            owned_.back()->items.reserve(batchRecords_);
            return owned_.back().get();
        }
        Batch* batch = free_.back();
        free_.pop_back();
        return batch;
    }

    void work() {
        for (;;) {
            Batch* batch;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
                if (waiting_.empty()) return;
                batch = waiting_.front();
                waiting_.pop_front();
            }
            decode(*batch);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                batch->decoded = true;
            }
            decoded_.notify_all();
        }
    }

    const molt::MonitorSettings settings_;
    const bool raw_;
    const molt::Cp437Text* glyphs_;
    ByteOut& out_;
    const size_t batchRecords_;
    const PieceReader* const pieces_;
    Reasons* const reasons_;

    // The calling thread's own: the batch being filled, the batches not yet
    // written (oldest first) and those free for reuse.
    Batch* current_ = nullptr;
    std::deque<Batch*> order_;
    std::vector<Batch*> free_;
    std::vector<std::unique_ptr<Batch>> owned_;
    bool finished_ = false;
    size_t piecesWritten_ = 0;
    size_t inFlight_ = 2;

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;     // a batch waits for a worker, or the end
    std::condition_variable decoded_;  // a worker has finished a batch
    std::deque<Batch*> waiting_;       // under mutex_
    bool stopping_ = false;            // under mutex_
};

}  // namespace moltmon
