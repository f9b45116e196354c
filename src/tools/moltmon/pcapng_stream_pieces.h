// A pcapng stream (a capture through a pipe) read ahead into a few chunks
// made at start-up and cut into pieces of packet blocks that the workers
// read for themselves, as a mapped capture's are: the reading thread only
// reads and walks the blocks. A chunk is reused once the text of every piece
// cut from it has been written; a block that runs past a full chunk is
// carried to the start of the next. Where the walk stops (a block it does
// not read the plain way, or damage), libpcap reads on: it is given the
// section and interface blocks kept so far, then the stream from there, so
// that it reads the rest as it would have read it all along.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/moltmon/batch_monitor.h"
#include "tools/moltmon/pcap_reader.h"
#include "tools/moltmon/pcapng_pieces.h"
#include "tools/moltmon/read_ahead_chunks.h"

namespace moltmon {

class PcapngStreamPieces : private pcapng::PieceTaker {
public:
    static constexpr size_t kChunk = pcapng::kMostBlock;
    // Room for the section and interface blocks libpcap is given; past it
    // libpcap reads on from the block that does not fit.
    static constexpr size_t kMostHead = size_t{1} << 16;

    explicit PcapngStreamPieces(BatchMonitor& monitor) : monitor_(monitor), chunks_(kChunk) {
        head_.reserve(kMostHead);
    }

    // Where libpcap's opening reads are copied to, and its room.
    uint8_t* opening() { return chunks_.current().bytes.get(); }
    // The opening read `size` bytes of a stream of link type `link`; false
    // when the walk stopped already.
    bool start(size_t size, uint32_t link) {
        walk_.emplace(link, PcapPieces::kPieceRecords, false);
        return took(size);
    }

    // Where the next read goes, and how much it may take there.
    uint8_t* room(size_t& size) { return chunks_.room(size); }
    // `count` bytes have been read into room(): the whole pieces among them
    // go to the workers. False when the walk has stopped: libpcap reads on.
    bool took(size_t count) {
        chunks_.current().filled += count;
        if (!walk(false)) return false;
        return !chunks_.full() || nextChunk();
    }
    // The writer has paused: every packet whose block has come goes to the
    // workers. False when the walk has stopped.
    bool pause() { return walk(true); }
    // The end of the stream: false when libpcap is to read on (the stream
    // ends inside a block, which it reports).
    bool finish() {
        if (!pause()) return false;
        const Chunk& c = chunks_.current();
        return c.cut == c.filled;
    }

    // What libpcap reads first when it reads on: the section and interface
    // blocks, then rest().
    const uint8_t* head(size_t& size) const {
        size = head_.size();
        return head_.data();
    }
    // The stream from where the walk stopped, up to what was read.
    const uint8_t* rest(size_t& size) const {
        const Chunk& c = chunks_.current();
        size = c.filled - c.cut;
        return c.bytes.get() + c.cut;
    }
    // Packets handed on in pieces: libpcap numbers on from there.
    size_t packets() const { return walk_ ? walk_->packets() : 0; }

private:
    using Chunk = ReadAheadChunks::Chunk;

    bool walk(bool all) {
        Chunk& c = chunks_.current();
        const bool first = chunks_.start() == 0 && c.cut == 0;
        return walk_->walk(c.bytes.get(), c.filled, c.cut, all, *this, first) != pcapng::PieceWalk::Step::Stopped;
    }

    void piece(const uint8_t* data, size_t size, const PlainPcapFormat& format, uint32_t interfaces,
               size_t firstNumber) override {
        monitor_.addPiece({data, size, format, firstNumber, PieceKind::Pcapng, interfaces});
        chunks_.cutPiece();
    }

    // The first section's header and first interface stay at the start of
    // what libpcap is given (it opens with them); a later section's blocks
    // follow them, in place of the last section's.
    bool head(const uint8_t* block, size_t size) override {
        const bool section = molt::readLittle32(block) == pcapng::kSectionHeader;
        if (section && !head_.empty()) {
            if (opening_ == 0) return false;  // a section before any interface: libpcap's to judge
            head_.resize(opening_);
        }
        if (head_.size() + size > kMostHead) return false;
        head_.insert(head_.end(), block, block + size);
        if (!section && opening_ == 0) opening_ = head_.size();
        return true;
    }

    // The chunk is full: on to the next, once the pieces cut from it have
    // been written, with the block begun at the end of this one.
    bool nextChunk() {
        if (!walk(true)) return false;
        if (chunks_.current().cut == 0) return false;  // a block as long as a chunk: libpcap's
        chunks_.next(monitor_);
        return true;
    }

    BatchMonitor& monitor_;
    std::optional<pcapng::PieceWalk> walk_;
    ReadAheadChunks chunks_;
    std::vector<uint8_t> head_;
    size_t opening_ = 0;  // the first section's header and first interface, in head_
};


// A stream as the reading thread reads it: besides its reads, whether its
// writer has paused (what has come is then shown), and shown() once it is.
class PausingStream : public ByteSource {
public:
    virtual bool paused() = 0;
    virtual void shown() {}
};

namespace pcapng_stream {
// What libpcap reads on with, after the blocks it is given first: the rest
// of what was read, then the stream.
class RestThenStream : public ByteSource {
public:
    RestThenStream(const uint8_t* rest, size_t size, ByteSource& stream) : rest_(rest), left_(size), stream_(stream) {}
    ssize_t readSome(uint8_t* into, size_t room) override {
        if (left_ == 0) return stream_.readSome(into, room);
        const size_t n = left_ < room ? left_ : room;
        std::memcpy(into, rest_, n);
        rest_ += n;
        left_ -= n;
        return static_cast<ssize_t>(n);
    }

private:
    const uint8_t* rest_;
    size_t left_;
    ByteSource& stream_;
};
}  // namespace pcapng_stream

// A pcapng stream whose first bytes (`first`) were read already: libpcap
// opens it (its word on a start it refuses is as it always was), pieces go
// to the workers as far as they go, and libpcap reads on where they stop,
// handing its frames and reasons to `decoder` on this thread. False, with
// libpcap's reason, when the stream cannot be read at all.
inline bool readPcapngStream(const uint8_t* first, size_t firstSize, PausingStream& stream, BatchMonitor& monitor,
                             CaptureHandler& decoder, std::string& error) {
    PcapngStreamPieces pieces(monitor);
    size_t copied = 0;
    int link = 0;
    bool read = true;
    switch (PcapReader::openStream(first, firstSize, stream, pieces.opening(), PcapngStreamPieces::kChunk, copied, link,
                                   error)) {
        case PcapReader::Opening::Refused:
            return false;
        case PcapReader::Opening::TooLong:
            return PcapReader(decoder).readStream(pieces.opening(), copied, stream, error);
        case PcapReader::Opening::Opened:
            break;
    }
    bool walking = pieces.start(copied, static_cast<uint32_t>(link));
    bool whole = false;
    while (walking) {
        size_t room = 0;
        uint8_t* into = pieces.room(room);
        const ssize_t n = stream.readSome(into, room);
        if (n < 0) break;  // libpcap reads on, and meets the error itself
        if (n == 0) {
            whole = pieces.finish();
            break;
        }
        walking = pieces.took(static_cast<size_t>(n));
        if (walking && stream.paused()) {
            walking = pieces.pause();
            monitor.flush();
            stream.shown();
        }
    }
    // What the pieces found is written before what libpcap finds (and
    // before their chunks go).
    monitor.flush();
    if (!whole) {
        size_t headSize = 0, restSize = 0;
        const uint8_t* head = pieces.head(headSize);
        const uint8_t* rest = pieces.rest(restSize);
        pcapng_stream::RestThenStream source(rest, restSize, stream);
        read = PcapReader(decoder).readStream(head, headSize, source, error, pieces.packets());
    }
    return read;
}

}  // namespace moltmon
