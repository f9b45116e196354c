// pcap and pcapng captures of AX.25, plain pcap walked in place and the rest
// read through libpcap: link type 3 (the frame alone) and 202 (the frame
// behind a KISS command byte). Each packet's stamp becomes the frame's time
// of day on the local clock, as the terminal's tick counter counts it. In pcapng the packet flags give the
// direction, and in a section of several interfaces the interface gives the
// radio port (the first is port 1); otherwise a KISS byte gives the port.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/types.h>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <pcap/pcap.h>

#include "tools/moltmon/capture.h"
#include "tools/moltmon/capture_clock.h"
#include "common/format/byte_order.h"
#include "tools/moltmon/pcapng_packets.h"
#include "tools/moltmon/pcapng_pieces.h"
#include "tools/moltmon/plain_pcap.h"

namespace moltmon {

namespace pcap {
constexpr uint32_t kMagicMicro = 0xA1B2C3D4;
constexpr uint32_t kMagicNano = 0xA1B23C4D;
constexpr uint32_t kMagicNg = pcapng::kSectionHeader;
constexpr int kLinkAx25 = 3;
constexpr int kLinkAx25Kiss = 202;
constexpr uint8_t kMaxPort = 127;

inline uint32_t swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}
inline bool isMagic(uint32_t v) {
    return v == kMagicMicro || v == kMagicNano || swap32(v) == kMagicMicro || swap32(v) == kMagicNano ||
           v == kMagicNg;
}

// The local time of day of capture stamps. Stamps come in order, many to a
// second, and the zone's offset changes only on a minute: the minute around
// the last stamp converted is kept, and a stamp inside it needs no lookup.
class LocalClock {
public:
    uint32_t ticks(const timeval& stamp) {
        const time_t seconds = stamp.tv_sec;
        if (!valid_ || seconds < minuteStart_ || seconds >= minuteStart_ + 60) {
            std::tm local{};
            localtime_r(&seconds, &local);
            // A leap second (a zone that counts them) is not kept.
            valid_ = local.tm_sec < 60;
            minuteStart_ = seconds - local.tm_sec;
            minuteOfDay_ = static_cast<uint32_t>(local.tm_hour * 3600 + local.tm_min * 60);
        }
        return ticksAtTimeOfDay(minuteOfDay_ + static_cast<uint32_t>(seconds - minuteStart_),
                                static_cast<uint32_t>(stamp.tv_usec));
    }

private:
    time_t minuteStart_ = 0;
    uint32_t minuteOfDay_ = 0;
    bool valid_ = false;
};

// One stamp on its own.
inline uint32_t localTicks(const timeval& stamp) { return LocalClock().ticks(stamp); }
}  // namespace pcap

// The rest of a stream, as it comes: 0 at its end, -1 on an error.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual ssize_t readSome(uint8_t* into, size_t room) = 0;
};

// Where a whole plain capture's records go in pieces, to be read apart (on
// the workers) with PcapReader::readPiece, each in the order of the file.
class PcapPieces {
public:
    static constexpr size_t kPieceRecords = 2048;
    virtual ~PcapPieces() = default;
    // Records (or packet blocks) a piece at most.
    size_t pieceRecords = kPieceRecords;
    // Threads that may map a capture's pages ahead of a walk that must go
    // through a whole pcapng section before its first piece.
    unsigned faulters = 0;
    // Whole records from `data`, the first of them packet `firstNumber`.
    virtual void piece(const uint8_t* data, size_t size, const PlainPcapFormat& format, size_t firstNumber) = 0;
    // Whole pcapng blocks, as cutPcapngPieces() gives them.
    virtual void pcapngPiece(const uint8_t* data, size_t size, const PlainPcapFormat& format, uint32_t interfaces,
                             size_t firstNumber) = 0;
    // The pieces so far are read and what they found reported: libpcap
    // reads on from here, and what it reports comes after.
    virtual void settle() = 0;
};

// A plain pcap file of AX.25 is walked in place, its frames handed on as
// the input's own bytes (or cut into pieces of whole records); libpcap reads
// pcapng, whatever the walk does not take, and a plain file from the packet
// the walk could not read onwards.
class PcapReader : private PlainPcapStream::Handler {
public:
    explicit PcapReader(CaptureHandler& handler) : handler_(handler) {}

    // False, with libpcap's reason, when the capture cannot be opened or is
    // not AX.25; packets that cannot be read are reported to the handler.
    // Given `pieces`, a plain capture's records go there rather than to the
    // handler, and only what libpcap reads goes to the handler.
    bool read(const uint8_t* data, size_t size, std::string& error, PcapPieces* pieces = nullptr) {
        PlainPcapFormat format;
        size_t handedOn = 0;
        if (pieces != nullptr && size >= 4 && molt::readLittle32(data) == pcap::kMagicNg) {
            // libpcap's word on the start of the capture, as when it read
            // all of it; then the pieces, as far as they go.
            int link = 0;
            if (!openInMemory(data, size, link, error)) return false;
            struct ToPieces : pcapng::PieceTaker {
                explicit ToPieces(PcapPieces& p) : pieces(p) {}
                void piece(const uint8_t* from, size_t bytes, const PlainPcapFormat& f, uint32_t interfaces,
                           size_t first) override {
                    pieces.pcapngPiece(from, bytes, f, interfaces, first);
                }
                PcapPieces& pieces;
            } toPieces(*pieces);
            pcapng::PieceWalk walk(static_cast<uint32_t>(link), pieces->pieceRecords, true, pieces->faulters);
            size_t at = 0;
            walk.walk(data, size, at, true, toPieces, true);
            if (at == size) return true;
            pieces->settle();
            handedOn = walk.packets();
        } else if (PlainPcapStream::readFormat(data, size, format) && isAx25(format.link)) {
            if (pieces != nullptr) {
                size_t at = plain_pcap::kFileHeader, records = 0;
                for (;;) {
                    const size_t taken = PlainPcapStream::wholeRecords(data + at, size - at, format,
                                                                       pieces->pieceRecords, records);
                    if (records == 0) break;
                    pieces->piece(data + at, taken, format, handedOn + 1);
                    at += taken;
                    handedOn += records;
                }
                if (at == size) return true;
                pieces->settle();
            } else {
                kiss_ = format.link == pcap::kLinkAx25Kiss;
                PlainPcapStream walk(*this);
                walk.walk(data, size);
                if (walk.complete()) return true;
                handedOn = walk.packets();
            }
        }
        return readWithLibpcap(data, size, handedOn, error);
    }

    // One piece of whole records that read() cut, its frames handed on as
    // the input's own bytes.
    void readPiece(const uint8_t* data, size_t size, const PlainPcapFormat& format, size_t firstNumber) {
        size_t at = 0;
        for (size_t number = firstNumber; at < size; ++number) {
            const PlainPcapPacket packet = PlainPcapStream::packetAt(data + at, format, number, true);
            plainPacket(packet);
            at += plain_pcap::kRecordHeader + packet.captured;
        }
    }

    // One piece of whole pcapng blocks that read() cut: its enhanced
    // packets (the only packets cutPcapngPieces() takes) handed on as the
    // input's own bytes, stamped as libpcap stamps them at microseconds.
    void readPcapngPiece(const uint8_t* data, size_t size, const PlainPcapFormat& format, uint32_t interfaces,
                         size_t firstNumber) {
        kiss_ = format.link == pcap::kLinkAx25Kiss;
        const bool swapped = format.swapped;
        size_t number = firstNumber;
        for (size_t at = 0; at < size;) {
            const uint8_t* const block = data + at;
            const uint32_t length = pcapng::word(block + 4, swapped);
            at += length;
            if (pcapng::word(block, swapped) != pcapng::kEnhancedPacket) continue;
            PcapngPacket known;
            known.interface = pcapng::word(block + 8, swapped);
            known.sectionInterfaces = interfaces;
            const uint64_t stamp = uint64_t{pcapng::word(block + 12, swapped)} << 32 | pcapng::word(block + 16, swapped);
            pcap_pkthdr header{};
            header.ts.tv_sec = static_cast<time_t>(stamp / 1000000);
            header.ts.tv_usec = static_cast<suseconds_t>(stamp % 1000000);
            header.caplen = pcapng::word(block + 20, swapped);
            header.len = pcapng::word(block + 24, swapped);
            const size_t options = pcapng::kEnhancedHead + ((size_t{header.caplen} + 3) & ~size_t{3});
            known.sent = options <= length - 4 && pcapng::outbound(block, options, length - 4, swapped);
            packet(number++, header, block + pcapng::kEnhancedHead, true, &known);
        }
    }

    // Whether a stream that begins with these bytes (at least a file
    // header's worth) can be read a piece at a time: plain pcap of AX.25.
    static bool streams(const uint8_t* start, size_t size) {
        uint32_t link = 0;
        return PlainPcapStream::readsHeader(start, size, &link) && isAx25(link);
    }
    // A stream that streams() took, a piece at a time from its first byte;
    // memory stays that of one record whatever the stream's length.
    void feed(const uint8_t* data, size_t size) {
        if (!stream_) stream_.emplace(static_cast<PlainPcapStream::Handler&>(*this));
        stream_->feed(data, size);
    }
    // The end of the stream: a record left unread is reported.
    void finish() {
        if (!stream_ || stream_->complete()) return;
        const Position at{"packet", stream_->packets() + 1};
        if (stream_->heldPartOfRecord())
            handler_.skipped(at, "the stream ends inside this packet");
        else
            handler_.skipped(at, "packet longer than the capture's snapshot length; the rest of the stream is not read");
    }

    // A stream that streams() did not take (pcapng, or a capture libpcap
    // is to judge), read by libpcap as it comes, a block at a time: memory
    // stays that of one block (libpcap refuses one longer than its format
    // allows, and the input ends there with its word), however long the
    // stream. `first` is what was read of it already. The packets are
    // numbered on from `numberFrom` (libpcap reading on where pieces
    // stopped, `first` then the section's blocks they kept).
    bool readStream(const uint8_t* first, size_t firstSize, ByteSource& rest, std::string& error,
                    size_t numberFrom = 0) {
        // The walk stops at once on a stream that is not pcapng.
        PcapngStreamWalk walk;
        StreamCookie cookie{first, firstSize, &rest, &walk, nullptr, 0, 0};
        std::FILE* file = cookie.open();
        if (file == nullptr) {
            error = "cannot be read as a stream";
            return false;
        }
        return readWithLibpcap(file, 0, cookie.walk, error, numberFrom);
    }

    enum class Opening { Opened, Refused, TooLong };
    // The start of a pcapng stream as libpcap opens it, what it reads (from
    // `first`, then `rest`) copied into `copy`: Opened, with its link type,
    // when libpcap takes it as AX.25 (`copied` bytes: all of `first` and
    // what was read of `rest`); Refused,
    // with libpcap's word; TooLong when libpcap would read more than
    // `room` to open it (`copied` is all that was read).
    static Opening openStream(const uint8_t* first, size_t firstSize, ByteSource& rest, uint8_t* copy, size_t room,
                              size_t& copied, int& link, std::string& error) {
        StreamCookie cookie{first, firstSize, &rest, nullptr, copy, room, 0};
        std::FILE* file = cookie.open();
        if (file == nullptr) {
            error = "cannot be read as a stream";
            return Opening::Refused;
        }
        pcap_t* capture = openAx25(file, error);
        copied = cookie.copied;
        if (cookie.copied == room) {
            if (capture != nullptr) pcap_close(capture);
            return Opening::TooLong;
        }
        if (capture == nullptr) return Opening::Refused;
        link = pcap_datalink(capture);
        pcap_close(capture);
        // What libpcap did not need of the bytes read already follows in
        // the copy (they come before the rest, so they fit: `room` is more).
        if (cookie.firstLeft > room - copied) return Opening::TooLong;
        std::memcpy(copy + copied, cookie.first, cookie.firstLeft);
        copied += cookie.firstLeft;
        return Opening::Opened;
    }

private:
    static bool isAx25(uint32_t link) { return link == pcap::kLinkAx25 || link == pcap::kLinkAx25Kiss; }

    // What libpcap reads of a stream: the bytes read already, then the rest,
    // each piece shown to the pcapng walk on its way, or copied (as far as
    // the copy's room goes: then the stream seems to end).
    struct StreamCookie {
        const uint8_t* first;
        size_t firstLeft;
        ByteSource* rest;
        PcapngStreamWalk* walk;
        uint8_t* copy;
        size_t copyRoom;
        size_t copied;

        std::FILE* open() {
            const cookie_io_functions_t calls{&StreamCookie::read, nullptr, nullptr, nullptr};
            return fopencookie(this, "rb", calls);
        }
        static ssize_t read(void* self, char* into, size_t room) {
            auto& c = *static_cast<StreamCookie*>(self);
            // Small pieces keep the walk close behind libpcap's reading.
            if (room > kPiece) room = kPiece;
            if (c.copy != nullptr && room > c.copyRoom - c.copied) room = c.copyRoom - c.copied;
            if (room == 0) return 0;
            ssize_t n;
            if (c.firstLeft != 0) {
                n = static_cast<ssize_t>(c.firstLeft < room ? c.firstLeft : room);
                std::memcpy(into, c.first, static_cast<size_t>(n));
                c.first += n;
                c.firstLeft -= static_cast<size_t>(n);
            } else {
                n = c.rest->readSome(reinterpret_cast<uint8_t*>(into), room);
            }
            if (n > 0 && c.walk != nullptr) c.walk->feed(reinterpret_cast<const uint8_t*>(into), static_cast<size_t>(n));
            if (n > 0 && c.copy != nullptr) {
                std::memcpy(c.copy + c.copied, into, static_cast<size_t>(n));
                c.copied += static_cast<size_t>(n);
            }
            return n;
        }
        static constexpr size_t kPiece = 8192;
    };

    void plainPacket(const PlainPcapPacket& p) override {
        kiss_ = p.link == pcap::kLinkAx25Kiss;
        pcap_pkthdr header{};
        header.ts = p.stamp;
        header.caplen = p.captured;
        header.len = p.length;
        packet(p.number, header, p.bytes, p.inInput, nullptr);
    }

    // Packets up to `handedOn` were handed on already and are read past.
    bool readWithLibpcap(const uint8_t* data, size_t size, size_t handedOn, std::string& error) {
        // libpcap reads a stream; an empty one (which fmemopen cannot make)
        // still gets libpcap's own word for it.
        std::FILE* file = size != 0 ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : std::fopen("/dev/null", "rb");
        if (file == nullptr) {
            error = "cannot be opened in memory";
            return false;
        }
        if (size >= 4 && molt::readLittle32(data) == pcap::kMagicNg) packets_ = pcapngPackets(data, size);
        return readWithLibpcap(file, handedOn, nullptr, error);
    }

    // `file` (which libpcap closes) opened by libpcap as a capture of
    // AX.25; null, with the reason, when it is not one.
    static pcap_t* openAx25(std::FILE* file, std::string& error) {
        char errbuf[PCAP_ERRBUF_SIZE] = "";
        pcap_t* capture = pcap_fopen_offline_with_tstamp_precision(file, PCAP_TSTAMP_PRECISION_MICRO, errbuf);
        if (capture == nullptr) {
            std::fclose(file);
            error = errbuf;
            return nullptr;
        }
        const int link = pcap_datalink(capture);
        if (!isAx25(static_cast<uint32_t>(link))) {
            pcap_close(capture);
            error = "link type " + std::to_string(link) + " is not AX.25 (3) or AX.25 with KISS (202)";
            return nullptr;
        }
        return capture;
    }
    // Whether libpcap opens a capture in memory as AX.25, and its link type.
    static bool openInMemory(const uint8_t* data, size_t size, int& link, std::string& error) {
        std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
        if (file == nullptr) {
            error = "cannot be opened in memory";
            return false;
        }
        pcap_t* capture = openAx25(file, error);
        if (capture == nullptr) return false;
        link = pcap_datalink(capture);
        pcap_close(capture);
        return true;
    }

    // The packets of `file`, which libpcap closes; their pcapng entries from
    // packets_, or from `walk` as they come.
    bool readWithLibpcap(std::FILE* file, size_t handedOn, PcapngStreamWalk* walk, std::string& error,
                         size_t numberFrom = 0) {
        pcap_t* capture = openAx25(file, error);
        if (capture == nullptr) return false;
        kiss_ = pcap_datalink(capture) == pcap::kLinkAx25Kiss;

        pcap_pkthdr* header = nullptr;
        const u_char* bytes = nullptr;
        for (size_t number = numberFrom + 1;; ++number) {
            const int got = pcap_next_ex(capture, &header, &bytes);
            if (got == PCAP_ERROR_BREAK) break;  // the end of the file
            if (got != 1) {
                handler_.skipped({"packet", number}, pcap_geterr(capture));
                break;
            }
            PcapngPacket entry;
            const PcapngPacket* known = nullptr;
            if (walk != nullptr)
                known = walk->next(entry) ? &entry : nullptr;
            else if (number <= packets_.size())
                known = &packets_[number - 1];
            if (number > handedOn) packet(number, *header, bytes, false, known);
        }
        pcap_close(capture);
        return true;
    }

    void packet(size_t number, const pcap_pkthdr& header, const uint8_t* bytes, bool inInput,
                const PcapngPacket* known) {
        const Position at{"packet", number};
        if (header.caplen < header.len) {
            handler_.skipped(at, "frame cut to " + std::to_string(header.caplen) + " of " +
                                     std::to_string(header.len) + " bytes by the capture");
            return;
        }
        CapturedFrame f;
        size_t length = header.caplen;
        if (kiss_) {
            if (length == 0) {
                handler_.skipped(at, "packet without its KISS byte");
                return;
            }
            if ((bytes[0] & 0x0F) != 0) return;  // a KISS parameter frame
            f.port = static_cast<uint8_t>((bytes[0] >> 4) + 1);
            ++bytes;
            --length;
        }
        if (known != nullptr) {
            const PcapngPacket& p = *known;
            f.sent = p.sent;
            if (p.sectionInterfaces > 1) {
                if (p.interface >= pcap::kMaxPort) {
                    handler_.skipped(at, "interface " + std::to_string(p.interface) + " has no radio port (1 to " +
                                             std::to_string(pcap::kMaxPort) + ")");
                    return;
                }
                f.port = static_cast<uint8_t>(p.interface + 1);
            }
        }
        f.bytes = bytes;
        f.length = length;
        f.hasTime = true;
        f.ticks = clock_.ticks(header.ts);
        f.inInput = inInput;
        handler_.frame(f, at);
    }

    CaptureHandler& handler_;
    pcap::LocalClock clock_;
    bool kiss_ = false;
    std::vector<PcapngPacket> packets_;
    std::optional<PlainPcapStream> stream_;
};

}  // namespace moltmon
