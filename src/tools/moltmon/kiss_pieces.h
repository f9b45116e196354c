// A KISS capture cut into pieces that the workers deframe for themselves, so
// that the reading thread only looks for a FEND now and then. A piece runs
// from a FEND (or the stream's first byte) to a FEND, and the next begins at
// that same FEND: FEND never occurs inside an escaped frame, and after any
// FEND the codec's state is the one it has after its first, so each piece
// read apart from its first byte gives the frames and the reasons of one run.
//
// A mapped capture is cut in place. A stream is read ahead into a few chunks
// made at start-up, as a plain pcap stream is; the bytes after the last FEND
// of a full chunk are carried to the start of the next. A run of a whole
// chunk without a FEND (stray bytes or an overlong frame, never a frame a
// radio carries) is read on the reading thread instead, until its FEND.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "tools/moltmon/batch_monitor.h"
#include "tools/moltmon/capture.h"
#include "tools/moltmon/kiss_reader.h"
#include "tools/moltmon/read_ahead_chunks.h"

namespace moltmon {

namespace kiss_pieces {
// About as many bytes as a pcap piece's 2048 records take.
constexpr size_t kPieceBytes = size_t{1} << 18;
constexpr size_t kChunk = size_t{1} << 20;
}  // namespace kiss_pieces

// Cuts a whole KISS capture in memory into pieces of about `pieceBytes`, each
// ending at the first FEND past that size.
inline void cutKissPieces(const uint8_t* data, size_t size, BatchMonitor& monitor,
                          size_t pieceBytes = kiss_pieces::kPieceBytes) {
    if (pieceBytes < 1) pieceBytes = 1;
    size_t at = 0;
    while (at < size) {
        size_t end = size;
        if (size - at > pieceBytes) {
            const void* fend = std::memchr(data + at + pieceBytes, kiss::kFend, size - at - pieceBytes);
            if (fend != nullptr) end = static_cast<size_t>(static_cast<const uint8_t*>(fend) - data) + 1;
        }
        monitor.addPiece({data + at, end - at, {}, at, PieceKind::Kiss});
        if (end == size) return;
        at = end - 1;
    }
}

class KissStreamPieces {
public:
    // `spans` takes the frames and reasons of a run read on the reading
    // thread. The sizes are for tests; a chunk holds far more than the
    // longest frame a radio carries, escaped.
    KissStreamPieces(BatchMonitor& monitor, CaptureHandler& spans, size_t chunk = kiss_pieces::kChunk,
                     size_t pieceBytes = kiss_pieces::kPieceBytes)
        : monitor_(monitor), spans_(spans), chunks_(chunk < 2 ? 2 : chunk), pieceBytes_(pieceBytes < 1 ? 1 : pieceBytes) {}

    // Where the next read goes, and how much it may take there.
    uint8_t* room(size_t& size) { return chunks_.room(size); }
    // `count` bytes have been read into room().
    void took(size_t count) {
        chunks_.current().filled += count;
        if (span_ && !spanTook()) return;
        cut(false);
        if (chunks_.full()) nextChunk();
    }
    // Bytes read elsewhere (the stream's first), given as if read into room().
    void give(const uint8_t* data, size_t size) {
        while (size != 0) {
            size_t room = 0;
            uint8_t* into = this->room(room);
            const size_t n = size < room ? size : room;
            std::memcpy(into, data, n);
            took(n);
            data += n;
            size -= n;
        }
    }
    // The writer has paused: every frame whose closing FEND has come goes to
    // the workers.
    void pause() {
        if (!span_) cut(true);
    }
    // The end of the stream: what is left is the last piece, whose reading
    // reports a frame left open; then everything is written.
    void finish() {
        if (span_) {
            span_->finish();
            span_.reset();
        } else {
            pause();
            Chunk& c = chunks_.current();
            if (c.filled != c.cut) addPiece(c, c.filled);
        }
        monitor_.flush();
    }

private:
    using Chunk = ReadAheadChunks::Chunk;

    void addPiece(Chunk& c, size_t end) {
        monitor_.addPiece({c.bytes.get() + c.cut, end - c.cut, {}, chunks_.start() + c.cut, PieceKind::Kiss});
        chunks_.cutPiece();
    }

    // Hands on pieces of about pieceBytes_ up to a FEND, and with `all`
    // everything up to the last FEND.
    void cut(bool all) {
        Chunk& c = chunks_.current();
        for (;;) {
            const uint8_t* const from = c.bytes.get() + c.cut;
            const size_t left = c.filled - c.cut;
            const void* fend = nullptr;
            if (left > pieceBytes_) fend = std::memchr(from + pieceBytes_, kiss::kFend, left - pieceBytes_);
            if (fend == nullptr) {
                if (!all || left < 2) return;
                fend = ::memrchr(from + 1, kiss::kFend, left - 1);
                if (fend == nullptr) return;
            }
            const size_t end = static_cast<size_t>(static_cast<const uint8_t*>(fend) - c.bytes.get()) + 1;
            addPiece(c, end);
            c.cut = end - 1;
        }
    }

    // The chunk is full: on to the next, once the pieces cut from it have
    // been written, with the frame begun at the end of this one; or, with
    // no FEND in the whole chunk, a run read here to its FEND.
    void nextChunk() {
        cut(true);
        if (chunks_.current().cut == 0) {
            startSpan(chunks_.current());
            return;
        }
        chunks_.next(monitor_);
    }

    // The pieces before are written first, so that the reasons keep the
    // order of the stream; the chunk is then free for the rest of the run.
    void startSpan(Chunk& c) {
        monitor_.flush();
        span_.emplace(spans_, chunks_.start());
        span_->feed(c.bytes.get(), c.filled);
        chunks_.passOver();
    }
    // More of a run has come into the chunk: true when its FEND has, and the
    // pieces go on from that FEND.
    bool spanTook() {
        Chunk& c = chunks_.current();
        const void* fend = std::memchr(c.bytes.get(), kiss::kFend, c.filled);
        if (fend == nullptr) {
            span_->feed(c.bytes.get(), c.filled);
            chunks_.passOver();
            return false;
        }
        const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(fend) - c.bytes.get());
        span_->feed(c.bytes.get(), at + 1);
        span_.reset();
        c.cut = at;
        return true;
    }

    BatchMonitor& monitor_;
    CaptureHandler& spans_;
    ReadAheadChunks chunks_;
    const size_t pieceBytes_;
    std::optional<KissReader> span_;
};

}  // namespace moltmon
