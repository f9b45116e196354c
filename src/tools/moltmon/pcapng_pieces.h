// A pcapng capture (in memory, or read ahead from a stream) cut into pieces
// of enhanced packet blocks that the workers read for themselves: the
// reading thread walks the block lengths and checks each block as libpcap
// would, and keeps the section's state (byte order, interfaces) that a
// piece needs. Only what
// libpcap reads one plain way is taken: enhanced packet blocks, interfaces
// of the first one's link type and snapshot length with microsecond stamps
// and no offset, sections of one byte order. At anything else the walk
// stops, and libpcap reads on from the packet there, as it did everything.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include <thread>
#include <vector>

#include "common/format/byte_order.h"
#include "tools/moltmon/pcapng_packets.h"
#include "tools/moltmon/plain_pcap.h"

namespace moltmon {

namespace pcapng {
// Far beyond any AX.25 packet's block; a longer block is left to libpcap.
constexpr uint32_t kMostBlock = 1 << 20;
constexpr uint16_t kOptionEnd = 0;
constexpr uint16_t kOptionTsresol = 9;
constexpr uint16_t kOptionTsoffset = 14;
constexpr uint8_t kMicroseconds = 6;
constexpr size_t kEnhancedHead = 28;  // type, length, interface, stamp, captured, length on the wire

inline uint32_t word(const uint8_t* at, bool swapped) { return swapped ? molt::readBig32(at) : molt::readLittle32(at); }
inline uint16_t half(const uint8_t* at, bool swapped) { return swapped ? molt::readBig16(at) : molt::readLittle16(at); }

// The flags option's direction among a packet block's options, from `at`
// to `end` in `block`.
inline bool outbound(const uint8_t* block, size_t at, size_t end, bool swapped) {
    while (end - at >= 4) {
        const uint16_t code = half(block + at, swapped), length = half(block + at + 2, swapped);
        if (code == 0) break;
        const size_t padded = (size_t{length} + 3) & ~size_t{3};
        if (padded > end - at - 4) break;
        if (code == kOptionFlags && length == 4) return (word(block + at + 4, swapped) & kDirectionMask) == kOutbound;
        at += 4 + padded;
    }
    return false;
}

// The pages of a mapped capture from `from` on, mapped on `threads` threads
// of their own while one walk goes through them: the walk then need not
// fault each page in itself, one after the other (on 5 cores that took a
// walk over 10 M blocks from 0.81 s for all to 0.68 s). Best effort: a
// system without MADV_POPULATE_READ leaves the pages to the walk.
class PageFaulters {
public:
    PageFaulters(const uint8_t* data, size_t from, size_t size, unsigned threads) {
        const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + from) & ~(uintptr_t{page} - 1);
        const uintptr_t end = reinterpret_cast<uintptr_t>(data) + size;
        for (unsigned k = 0; k < threads; ++k)
            threads_.emplace_back([this, start, end, k, threads] {
                for (uintptr_t at = start + k * kStripe; at < end && !stop_.load(std::memory_order_relaxed);
                     at += threads * kStripe)
                    if (::madvise(reinterpret_cast<void*>(at), std::min<uintptr_t>(kStripe, end - at),
                                  MADV_POPULATE_READ) != 0)
                        return;
            });
    }
    ~PageFaulters() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
    }
    PageFaulters(const PageFaulters&) = delete;
    PageFaulters& operator=(const PageFaulters&) = delete;

private:
    static constexpr uintptr_t kStripe = uintptr_t{4} << 20;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// How many interfaces pcapngPackets() counts for the section whose header
// is at `at` (walking as it walks), counted up to two: past one, a packet's
// interface gives its port. `faulters` threads map the pages ahead.
inline uint32_t sectionInterfaces(const uint8_t* data, size_t size, size_t at, unsigned faulters = 0) {
    const PageFaulters ahead(data, at, size, faulters);
    if (size - at < 28) return 0;
    bool swapped = false;
    if (word(data + at + 8, false) != kByteOrderMagic) {
        swapped = true;
        if (word(data + at + 8, true) != kByteOrderMagic) return 0;
    }
    uint32_t interfaces = 0;
    const size_t start = at;
    while (size - at >= 12) {
        const uint32_t type = word(data + at, swapped);
        if (type == kSectionHeader && at != start) break;
        const uint32_t length = word(data + at + 4, swapped);
        if (length < 12 || length % 4 != 0 || length > size - at) break;
        if (type == kInterface) {
            if (++interfaces == 2) break;
        } else if (type == kEnhancedPacket || type == kObsoletePacket) {
            if (length < 32) break;
            if (word(data + at + 20, swapped) > length - 32) break;
        }
        at += length;
    }
    return interfaces;
}

// Whether an interface block's options are ones the pieces read as libpcap
// does: well formed, microsecond stamps, no offset.
inline bool plainInterfaceOptions(const uint8_t* block, size_t at, size_t end, bool swapped) {
    while (at != end) {
        if (end - at < 4) return false;
        const uint16_t code = half(block + at, swapped), length = half(block + at + 2, swapped);
        const size_t padded = (size_t{length} + 3) & ~size_t{3};
        if (padded > end - at - 4) return false;
        if (code == kOptionEnd) return length == 0;
        if (code == kOptionTsresol && (length != 1 || block[at + 4] != kMicroseconds)) return false;
        if (code == kOptionTsoffset) return false;
        at += 4 + padded;
    }
    return true;
}

// Where a walk hands on its pieces, and the section and interface blocks
// it reads (which a stream keeps, for libpcap to read on from).
class PieceTaker {
public:
    virtual ~PieceTaker() = default;
    virtual void piece(const uint8_t* data, size_t size, const PlainPcapFormat& format, uint32_t interfaces,
                       size_t firstNumber) = 0;
    // Whether the block may be taken (a stream keeps a copy within its
    // bound); false stops the walk before it.
    virtual bool head(const uint8_t* block, size_t size) {
        (void)block;
        (void)size;
        return true;
    }
};

// Walks a pcapng capture that libpcap has opened (its first section and
// interface are sound, `link` its link type) a stretch at a time, as it is
// in memory or as a stream's reads bring it, handing on pieces of whole
// blocks of at most `piecePackets` packets: their format gives the byte
// order, link type and snapshot length, and `interfaces` what the packets'
// section counts for them.
class PieceWalk {
public:
    enum class Step { More, Stopped };

    // `wholeSections`: the capture is all in memory, and a section's later
    // interfaces count for the packets before them as pcapngPackets()
    // counts them; a stream counts those read so far, as its walk does.
    // `faulters`: threads that may map the pages ahead of a walk through a
    // whole section.
    PieceWalk(uint32_t link, size_t piecePackets, bool wholeSections, unsigned faulters = 0)
        : kiss_(link == 202),
          wholeSections_(wholeSections),
          piecePackets_(piecePackets < 1 ? 1 : piecePackets),
          faulters_(faulters) {
        format_.link = link;
    }

    // Walks `data` from `at` (its first block at the stream's start when
    // `first`), handing on every full piece, and with `all` the rest too.
    // Returns where the walk is: at a block not whole in `data` (More: a
    // stream reads on, and begins the next stretch there), or at one it
    // does not take (Stopped: libpcap reads from there). Pieces are handed
    // on before any block they do not hold, so `at` is where the last one
    // ended; for More without `all` it is where the piece begun starts, and
    // its walk goes on from where it was when called again on the same
    // bytes from there.
    Step walk(const uint8_t* data, size_t size, size_t& at, bool all, PieceTaker& taker, bool first = false) {
        size_t start = at, inPiece = 0;
        // A piece begun in the same bytes goes on from where its walk was.
        if (data == pendingData_ && at == pendingStart_) {
            at = pendingAt_;
            inPiece = pendingPackets_;
        }
        pendingData_ = nullptr;
        auto handOn = [&] {
            if (inPiece != 0)
                taker.piece(data + start, at - start, format_, wholeSections_ && kiss_ ? counted_ : interfaces_,
                            packets_ + 1);
            packets_ += inPiece;
            inPiece = 0;
            start = at;
        };
        auto stop = [&](Step step) {
            if (step == Step::Stopped || all) {
                handOn();
            } else {
                // The piece begun goes on with what comes next.
                pendingData_ = data;
                pendingStart_ = start;
                pendingAt_ = at;
                pendingPackets_ = inPiece;
                at = start;
            }
            return step;
        };
        for (;;) {
            if (size - at < 12) return stop(Step::More);
            const uint8_t* const block = data + at;
            uint32_t type = word(block, format_.swapped);
            if (first && at == 0) {
                if (molt::readLittle32(block) != kSectionHeader || size < 28) return stop(Step::More);
                format_.swapped = word(block + 8, false) != kByteOrderMagic;
                if (word(block + 8, format_.swapped) != kByteOrderMagic) return stop(Step::Stopped);
                type = kSectionHeader;
            }
            const uint32_t length = word(block + 4, format_.swapped);
            if (length < 12 || length % 4 != 0 || length > kMostBlock) return stop(Step::Stopped);
            if (length > size - at) return stop(Step::More);
            if (word(block + length - 4, format_.swapped) != length) return stop(Step::Stopped);
            if (type == kEnhancedPacket) {
                if (length < 32 || word(block + 8, format_.swapped) >= interfaces_) return stop(Step::Stopped);
                const uint32_t captured = word(block + 20, format_.swapped);
                if (captured > length - 32 || captured > format_.mostCaptured) return stop(Step::Stopped);
                at += length;
                if (++inPiece >= piecePackets_) handOn();
                continue;
            }
            if (type == kSimplePacket || type == kObsoletePacket) return stop(Step::Stopped);
            if (type == kSectionHeader || type == kInterface) {
                handOn();
                if (!headBlock(data, size, at, type, length, first) || !taker.head(block, length))
                    return stop(Step::Stopped);
                at += length;
                start = at;
                continue;
            }
            at += length;  // any other block: passed over, by libpcap too
        }
    }

    // Packets handed on in pieces so far.
    size_t packets() const { return packets_; }

private:
    // Takes a section header or interface block, or false for one the
    // pieces cannot follow.
    bool headBlock(const uint8_t* data, size_t size, size_t at, uint32_t type, uint32_t length, bool first) {
        const uint8_t* const block = data + at;
        if (type == kSectionHeader) {
            if (length < 28 || word(block + 8, format_.swapped) != kByteOrderMagic) return false;
            if (!(first && at == 0) && (half(block + 12, format_.swapped) != 1 || half(block + 14, format_.swapped) != 0))
                return false;
            interfaces_ = 0;
            counted_ = wholeSections_ && kiss_ ? sectionInterfaces(data, size, at, faulters_) : 0;
            return true;
        }
        if (length < 20) return false;
        const uint32_t link = half(block + 8, format_.swapped), snaplen = word(block + 12, format_.swapped);
        if (!plainInterfaceOptions(block, 16, length - 4, format_.swapped)) return false;
        if (!haveInterface_) {
            if (link != format_.link) return false;
            haveInterface_ = true;
            firstSnaplen_ = snaplen;
            format_.mostCaptured =
                snaplen != 0 && snaplen < plain_pcap::kMostCaptured ? snaplen : plain_pcap::kMostCaptured;
        } else if (link != format_.link || snaplen != firstSnaplen_) {
            return false;
        }
        ++interfaces_;
        return true;
    }

    PlainPcapFormat format_;
    const bool kiss_;
    const bool wholeSections_;
    const size_t piecePackets_;
    const unsigned faulters_;
    bool haveInterface_ = false;
    uint32_t firstSnaplen_ = 0;
    uint32_t interfaces_ = 0;  // of the section, so far
    uint32_t counted_ = 0;     // of the whole section, up to two
    size_t packets_ = 0;
    // A piece begun when a stretch ended without `all`: its bytes, start,
    // where its walk was and its packets so far.
    const uint8_t* pendingData_ = nullptr;
    size_t pendingStart_ = 0, pendingAt_ = 0, pendingPackets_ = 0;
};

}  // namespace pcapng
}  // namespace moltmon
