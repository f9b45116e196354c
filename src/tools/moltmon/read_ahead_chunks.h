// The few chunks a capture stream is read ahead into, made at start-up, that
// the KISS, pcap and pcapng streams cut their pieces from. Reads go into the
// current chunk; a full one hands over to the next, which is reused once
// the text of every piece cut from it has been written, and the bytes past
// the full one's last cut (a frame, record or block begun) are carried to
// the start of the next.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "tools/moltmon/batch_monitor.h"

namespace moltmon {

class ReadAheadChunks {
public:
    static constexpr size_t kCount = 6;

    struct Chunk {
        std::unique_ptr<uint8_t[]> bytes;
        size_t filled = 0;     // bytes read into it
        size_t cut = 0;        // where the next piece begins
        size_t lastPiece = 0;  // the number of the last piece cut from it, counted from 1; 0: none
    };

    explicit ReadAheadChunks(size_t size) : size_(size) {
        for (Chunk& c : chunks_) c.bytes = std::make_unique<uint8_t[]>(size_);
    }

    size_t size() const { return size_; }
    Chunk& current() { return chunks_[current_]; }
    const Chunk& current() const { return chunks_[current_]; }
    bool full() const { return current().filled == size_; }
    // The stream offset of the current chunk's first byte.
    uint64_t start() const { return start_; }
    // The current chunk's bytes, read apart from the pieces, are done with.
    void passOver() {
        start_ += current().filled;
        current().filled = current().cut = 0;
    }

    // Where the next read goes, and how much it may take there.
    uint8_t* room(size_t& size) {
        Chunk& c = current();
        size = size_ - c.filled;
        return c.bytes.get() + c.filled;
    }
    // A piece has been cut from the current chunk.
    void cutPiece() { current().lastPiece = ++pieces_; }

    // On to the next chunk, once the pieces cut from it have been written.
    void next(BatchMonitor& monitor) {
        Chunk& full = current();
        current_ = (current_ + 1) % kCount;
        Chunk& next = current();
        while (next.lastPiece != 0 && monitor.piecesWritten() < next.lastPiece) monitor.writeOne();
        const size_t carried = full.filled - full.cut;
        std::memcpy(next.bytes.get(), full.bytes.get() + full.cut, carried);
        start_ += full.cut;
        next.filled = carried;
        next.cut = 0;
        next.lastPiece = 0;
        full.filled = full.cut = 0;
    }

private:
    const size_t size_;
    Chunk chunks_[kCount];
    size_t current_ = 0;
    uint64_t start_ = 0;
    size_t pieces_ = 0;  // pieces cut so far
};

}  // namespace moltmon
