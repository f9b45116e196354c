// A plain pcap stream of AX.25 (a capture through a pipe) read ahead into a
// few chunks made at start-up, and cut into pieces of whole records that
// the workers read for themselves, as they read a mapped capture's: the
// reading thread only reads and walks the records' lengths. A chunk is
// reused once the text of every piece cut from it has been written; a
// record that runs past a full chunk is carried to the start of the next.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "tools/moltmon/batch_monitor.h"
#include "tools/moltmon/capture.h"
#include "tools/moltmon/pcap_reader.h"
#include "tools/moltmon/plain_pcap.h"
#include "tools/moltmon/read_ahead_chunks.h"

namespace moltmon {

class PcapStreamPieces {
public:
    // Room for the longest record libpcap takes, several times over.
    static constexpr size_t kChunk = size_t{1} << 20;
    static_assert(kChunk >= plain_pcap::kRecordHeader + plain_pcap::kMostCaptured);

    PcapStreamPieces(BatchMonitor& monitor, Reasons& reasons) : monitor_(monitor), reasons_(reasons), chunks_(kChunk) {}

    // The first bytes of the stream, its file header among them (at least
    // plain_pcap::kFileHeader, as PcapReader::streams() took them).
    void start(const uint8_t* first, size_t size) {
        PlainPcapStream::readFormat(first, size, format_);
        std::memcpy(chunks_.current().bytes.get(), first + plain_pcap::kFileHeader, size - plain_pcap::kFileHeader);
        took(size - plain_pcap::kFileHeader);
    }

    // Where the next read goes, and how much it may take there.
    uint8_t* room(size_t& size) { return chunks_.room(size); }
    // `count` bytes have been read into room(): the whole records among them
    // are cut into pieces of kPieceRecords, the rest waits for more.
    void took(size_t count) {
        chunks_.current().filled += count;
        if (!stopped_) cut(false);
        if (chunks_.full()) nextChunk();
    }
    // The writer has paused: what whole records have come go to the workers.
    void pause() {
        if (!stopped_) cut(true);
    }
    // The end of the stream: the pieces are read, then a record left unread
    // is reported, as PcapReader::finish() reports it.
    void finish() {
        pause();
        monitor_.flush();
        const Position at{"packet", records_ + 1};
        if (stopped_)
            reasons_.skipped(at, "packet longer than the capture's snapshot length; the rest of the stream is not read");
        else if (chunks_.current().filled != chunks_.current().cut)
            reasons_.skipped(at, "the stream ends inside this packet");
    }

private:
    using Chunk = ReadAheadChunks::Chunk;

    // Hands on the whole records past what was cut: pieces of
    // kPieceRecords, and with `all` the shorter one at the end too.
    void cut(bool all) {
        Chunk& c = chunks_.current();
        for (;;) {
            size_t records = 0;
            const uint8_t* from = c.bytes.get() + c.cut;
            const size_t left = c.filled - c.cut;
            const size_t taken = PlainPcapStream::wholeRecords(from, left, format_, PcapPieces::kPieceRecords, records);
            if (records < PcapPieces::kPieceRecords) {
                // A record the walk cannot take stops the stream there.
                if (left - taken >= plain_pcap::kRecordHeader) {
                    if (PlainPcapStream::captured(from + taken, format_) > format_.mostCaptured) {
                        stopped_ = true;
                        all = true;
                    }
                }
                if (!all || records == 0) return;
            }
            monitor_.addPiece({from, taken, format_, records_ + 1});
            records_ += records;
            c.cut += taken;
            chunks_.cutPiece();
            if (stopped_) return;
        }
    }

    // The chunk is full: on to the next, once the pieces cut from it have
    // been written, with the record begun at the end of this one.
    void nextChunk() {
        cut(true);
        chunks_.next(monitor_);
    }

    BatchMonitor& monitor_;
    Reasons& reasons_;
    PlainPcapFormat format_;
    ReadAheadChunks chunks_;
    size_t records_ = 0;  // records handed on so far
    bool stopped_ = false;
};

}  // namespace moltmon
