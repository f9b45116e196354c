// The offline decoder's capture readers: KISS streams, pcap and pcapng files and
// hexadecimal text, what each hands on and what each skips, and where.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tools/moltmon/capture_format.h"
#include "tools/moltmon/hex_reader.h"
#include "tools/moltmon/kiss_reader.h"
#include "tools/moltmon/pcap_reader.h"
#include "tools/moltmon/pcapng_stream_pieces.h"
#include "common/monitor/monitor_record.h"
#include "tests/tools/moltmon/utc_clock.h"

namespace moltmon {
namespace {

using Bytes = std::vector<uint8_t>;

// Gives two uppercase digits a byte, high nibble first. A count of zero gives an empty string, so
// a frame without bytes logs as a line that ends right after its colon and space.
std::string hex(const uint8_t* bytes, size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < count; ++i) {
        s += kDigits[bytes[i] >> 4];
        s += kDigits[bytes[i] & 0x0F];
    }
    return s;
}

// Every event as one line of text: short frames show their bytes, long ones
// their length.
struct EventLog : CaptureHandler {
    void frame(const CapturedFrame& f, Position at) override {
        // The unit is the reader's own way of saying where: "byte" for KISS, "packet" for pcap and
        // pcapng, "line" for hex text. The port is logged as it is handed on, so 0 shows up for a
        // frame whose capture names no port.
        std::string e = "frame " + std::string(at.unit) + " " + std::to_string(at.value) + " port " +
                        std::to_string(f.port) + (f.sent ? " sent: " : ": ");
        e += f.length <= 8 ? hex(f.bytes, f.length) : std::to_string(f.length) + " bytes";
        // Ticks are logged only for frames that carry a time, so the expected lines for KISS and
        // hex text have none, while an untimed pcapng packet still shows "ticks 0".
        if (f.hasTime) e += " ticks " + std::to_string(f.ticks);
        events.push_back(e);
    }
    void skipped(Position at, const std::string& why) override {
        // The event says only where something was skipped, which keeps the case tables free of
        // message texts. The reasons go to a list of their own, in the same order, for the tests
        // that compare or search the wording.
        events.push_back("skip " + std::string(at.unit) + " " + std::to_string(at.value));
        reasons.push_back(why);
    }
    std::vector<std::string> events;
    std::vector<std::string> reasons;
};

// Whether every frame's bytes lie inside the input, as the walk in place
// gives them, besides the events.
struct PlaceLog : EventLog {
    void frame(const CapturedFrame& f, Position at) override {
        // The base class logs first, so that events.back() below is this very frame's line when
        // its place turns out wrong.
        EventLog::frame(f, at);
        const bool inside = f.bytes >= begin && f.bytes + f.length <= end;
        // Wrong in either direction counts: a frame marked as lying in the input whose bytes are
        // elsewhere, and one marked as a copy whose bytes do lie in the input. The test has to set
        // begin and end before it reads.
        if (f.inInput != inside) misplaced.push_back(events.back());
        if (f.inInput) ++inInput;
    }
    const uint8_t* begin = nullptr;
    const uint8_t* end = nullptr;
    size_t inInput = 0;
    std::vector<std::string> misplaced;
};

// Puts a command byte and `length` fill bytes between two FENDs, so the length leaves out the
// command byte. Nothing is escaped here: a fill of 0xC0 or 0xDB would end the frame early or start
// an escape, so callers must use other values.
Bytes kissFrame(uint8_t command, size_t length, uint8_t fill) {
    Bytes b{0xC0, command};
    b.insert(b.end(), length, fill);
    b.push_back(0xC0);
    return b;
}

TEST(KissReader, FramesAndSkips) {
    struct Case {
        const char* name;
        Bytes input;
        std::vector<std::string> expected;
    };
    // Each DB DC pair stands for one C0 byte, so this frame takes 662 bytes in the stream and 331
    // once decoded. It shows that the length limit is held against decoded bytes.
    Bytes escapedFends{0xC0, 0x00};
    for (int i = 0; i < 331; ++i) escapedFends.insert(escapedFends.end(), {0xDB, 0xDC});
    escapedFends.push_back(0xC0);
    // Positions count from 0, and a frame is placed at its command byte, the one after the FEND.
    // The port is the high nibble plus one, so 0x20 gives port 3 and 0xF0 port 16, and a low
    // nibble other than 0 marks a frame to pass over without an event. A bad escape is reported at
    // the FESC itself, but a frame that is too long or not ended is reported at its command byte.
    const Case cases[] = {
        {"one frame", {0xC0, 0x00, 0xAA, 0xBB, 0xC0}, {"frame byte 1 port 1: AABB"}},
        {"port from the high nibble", {0xC0, 0x20, 0xAA, 0xC0, 0xC0, 0xF0, 0xBB, 0xC0},
         {"frame byte 1 port 3: AA", "frame byte 5 port 16: BB"}},
        {"escapes", {0xC0, 0x00, 0xDB, 0xDC, 0xDB, 0xDD, 0x01, 0xC0}, {"frame byte 1 port 1: C0DB01"}},
        {"parameter frames passed over", {0xC0, 0x01, 0x64, 0xC0, 0xC0, 0x02, 0xE1, 0xC0, 0xC0, 0xFF, 0xC0, 0xC0, 0x00, 0xAA, 0xC0},
         {"frame byte 12 port 1: AA"}},
        {"empty frames between FENDs", {0xC0, 0xC0, 0xC0, 0x00, 0xAA, 0xC0}, {"frame byte 3 port 1: AA"}},
        {"bad escape, rest decoded", {0xC0, 0x00, 0xAA, 0xDB, 0x41, 0xC0, 0x00, 0xBB, 0xC0},
         {"skip byte 3", "frame byte 6 port 1: BB"}},
        {"escape at the end of a frame", {0xC0, 0x00, 0xAA, 0xDB, 0xC0}, {"skip byte 3"}},
        {"not ended at end of input", {0xC0, 0x00, 0xAA, 0xC0, 0x00, 0xBB}, {"frame byte 1 port 1: AA", "skip byte 4"}},
        {"begins inside a frame: its tail is no frame", {0x00, 0xAA, 0xC0, 0x00, 0xBB, 0xC0},
         {"skip byte 0", "frame byte 3 port 1: BB"}},
        {"no FEND at all", {0x00, 0xAA, 0xBB}, {"skip byte 0"}},
        {"longest frame a record holds", kissFrame(0x00, 331, 0x55), {"frame byte 1 port 1: 331 bytes"}},
        {"one byte more than a record holds", kissFrame(0x00, 332, 0x55), {"frame byte 1 port 1: 332 bytes"}},
        {"longest radio frame", kissFrame(0x00, 585, 0x55), {"frame byte 1 port 1: 585 bytes"}},
        {"one byte too long", kissFrame(0x00, 586, 0x55), {"skip byte 1"}},
        {"escapes count once", escapedFends, {"frame byte 1 port 1: 331 bytes"}},
        {"an empty frame", {0xC0, 0xC0}, {}},
        {"a command byte alone", {0xC0, 0x00, 0xC0}, {"frame byte 1 port 1: "}},
        {"an escape cut by the end of the input", {0xC0, 0x00, 0xAA, 0xDB}, {"skip byte 1"}},
        {"FESC alone at the end", {0xC0, 0xAA, 0xC0, 0xDB}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventLog log;
        // Reading whole includes the end of the input, so a frame still open there is already
        // reported when read returns.
        KissReader(log).read(c.input.data(), c.input.size());
        EXPECT_EQ(log.events, c.expected);
    }
}

TEST(KissReader, PlainFramesInPlaceAndAStreamInPieces) {
    // Read whole, a frame without escapes is the input's own bytes, and one
    // with escapes a copy; fed in pieces of any size (a frame, an escape or
    // the FEND between two frames split across them), the same events come,
    // every frame a copy, since a piece lasts only until the next read.
    Bytes input{0x41, 0xC0};  // the tail of a frame begun before the capture
    // Counts the frames that hold no escape, since these are the ones that can be handed on
    // without copying: 22 of the 30.
    size_t plain = 0;
    // The fill is the loop index, 0 to 29, and so can't be mistaken for a FEND or FESC. The
    // lengths run from 0 up to below 90, the first frame being a command byte alone, and the ports
    // go round 1, 2, 3.
    for (uint8_t i = 0; i < 30; ++i) {
        Bytes frame = kissFrame(static_cast<uint8_t>((i % 3) << 4), static_cast<size_t>(i * 23 % 90), i);
        // Offset 2 is just past the FEND and the command byte, so the escape becomes the first
        // byte of the frame's contents.
        if (i % 4 == 1) frame.insert(frame.begin() + 2, {0xDB, 0xDC});
        if (i % 4 != 1) ++plain;
        // The frame's own opening FEND is left out, because the FEND that closed the frame before
        // it, or the one in the initial bytes, already opens this one. The reader must therefore
        // take one FEND as both an end and a start.
        input.insert(input.end(), frame.begin() + 1, frame.end());  // back to back: one FEND between
    }
    input.insert(input.end(), {0xC0, 0x00, 0xAA, 0xDB});  // ends inside an escape
    PlaceLog whole;
    whole.begin = input.data();
    whole.end = input.data() + input.size();
    KissReader(whole).read(input.data(), input.size());
    // With the whole input in memory just the frames without escapes may be marked as the input's
    // own bytes, and the next check says that no mark disagrees with where the bytes really are.
    EXPECT_EQ(whole.inInput, plain);
    EXPECT_EQ(whole.misplaced, std::vector<std::string>{});
    // Exactly two things are skipped: the tail at the start and the frame cut inside an escape at
    // the end.
    ASSERT_EQ(whole.reasons.size(), 2u);
    EXPECT_EQ(whole.events.front(), "skip byte 0");
    // A piece of one byte puts a boundary between any two bytes, so each escape and each FEND is
    // split from its neighbours at least once. The larger sizes mix whole frames with parts of
    // frames in one piece.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{64}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        PlaceLog streamed;
        KissReader reader(streamed);
        for (size_t at = 0; at < input.size(); at += piece)
            reader.feed(input.data() + at, std::min(piece, input.size() - at));
        // Without finish the reader can't know that no more bytes will come, and the frame left
        // open at the end would go unreported, one event short of the whole reading.
        reader.finish();
        EXPECT_EQ(streamed.events, whole.events);
        EXPECT_EQ(streamed.reasons, whole.reasons);
        EXPECT_EQ(streamed.inInput, 0u);
    }
}

// The reader has to go on counting after a frame has passed the 585-byte limit, so that the
// message gives the real length and not the point at which it gave up.
TEST(KissReader, OverlongFrameMessageGivesItsLength) {
    EventLog log;
    const Bytes input = kissFrame(0x00, 600, 0x55);
    KissReader(log).read(input.data(), input.size());
    ASSERT_EQ(log.reasons.size(), 1u);
    EXPECT_NE(log.reasons[0].find("600 bytes"), std::string::npos) << log.reasons[0];
}

// A classic pcap file, little- or big-endian, micro- or nanosecond stamps.
struct PcapRecord {
    uint32_t seconds;
    // Microseconds or nanoseconds, as the file's `nano` flag says; the value is written as it is,
    // without conversion.
    uint32_t fraction;
    Bytes bytes;
    // A value above the number of bytes makes a packet that was cut by the snap length when
    // captured.
    uint32_t originalLength = 0;  // 0: the captured length
};

// Writes the high byte first or the low byte first: 0x1234 comes out as 12 34 in big-endian order
// and as 34 12 in little-endian. The shifts work on values, so the files are the same whatever the
// byte order of the machine running the tests.
void put16(Bytes& b, uint16_t v, bool bigEndian) {
    for (int i = 0; i < 2; ++i) b.push_back(static_cast<uint8_t>(v >> (bigEndian ? 8 - 8 * i : 8 * i)));
}
void put32(Bytes& b, uint32_t v, bool bigEndian) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (bigEndian ? 24 - 8 * i : 8 * i)));
}

// Writes the 24-byte file header and then a 16-byte header before each packet's bytes. No packet
// is checked against the link type, so for link 202 the caller must put the KISS byte first in the
// packet.
Bytes pcapFile(bool bigEndian, bool nano, uint32_t link, const std::vector<PcapRecord>& records) {
    Bytes b;
    // The magic number is written in the file's own byte order like any other field. A reader
    // learns both the byte order and the unit of the stamps from how these four bytes look.
    put32(b, nano ? 0xA1B23C4D : 0xA1B2C3D4, bigEndian);
    put16(b, 2, bigEndian);
    put16(b, 4, bigEndian);
    put32(b, 0, bigEndian);
    put32(b, 0, bigEndian);
    put32(b, 65535, bigEndian);
    put32(b, link, bigEndian);
    for (const PcapRecord& r : records) {
        put32(b, r.seconds, bigEndian);
        put32(b, r.fraction, bigEndian);
        put32(b, static_cast<uint32_t>(r.bytes.size()), bigEndian);
        // The captured length above stays the true number of bytes in the file; only this original
        // length may claim more, so the records after it are still found.
        put32(b, r.originalLength ? r.originalLength : static_cast<uint32_t>(r.bytes.size()), bigEndian);
        b.insert(b.end(), r.bytes.begin(), r.bytes.end());
    }
    return b;
}

// A pcapng file built block by block, in either byte order.
class Pcapng {
public:
    // A pcapng file must begin with a section header, so the constructor writes one and callers
    // can add interfaces at once.
    explicit Pcapng(bool bigEndian = false) : big_(bigEndian) { section(); }
    Pcapng& section() {
        Bytes body;
        // The byte-order magic: the section's other fields are read in the order that this word
        // turns out to have.
        put32(body, 0x1A2B3C4D, big_);
        put16(body, 1, big_);
        put16(body, 0, big_);
        // This word and the next form a 64-bit section length of -1, which means not given. The
        // builder can then go on adding blocks without coming back to fill it in.
        put32(body, 0xFFFFFFFF, big_);
        put32(body, 0xFFFFFFFF, big_);
        // This block type reads the same from either end, so a section is recognised before its
        // byte order is known.
        return block(0x0A0D0D0A, body);
    }
    // Interfaces are numbered by their order within the section, starting at 0, and a new section
    // starts over. A packet refers to that number. No option is written here, so the stamps count
    // microseconds, the format's default.
    Pcapng& interface(uint16_t link, uint32_t snaplen = 0) {
        Bytes body;
        put16(body, link, big_);
        put16(body, 0, big_);
        put32(body, snaplen, big_);
        return block(1, body);
    }
    // An interface whose stamps count 10^-`digits` seconds, in the option
    // that says so.
    Pcapng& interfaceWithResolution(uint16_t link, uint8_t digits) {
        Bytes body;
        put16(body, link, big_);
        put16(body, 0, big_);
        put32(body, 0, big_);
        // Option 9 gives the resolution of the stamps and has a length of 1. Its value is written
        // below as four bytes, since options are padded to a multiple of 4 while their length
        // field leaves the padding out.
        put16(body, 9, big_);
        put16(body, 1, big_);
        body.insert(body.end(), {digits, 0, 0, 0});
        put32(body, 0, big_);  // the end of the options
        return block(1, body);
    }
    // flags 0: no flags option.
    Pcapng& packet(uint32_t interface, uint32_t flags, uint64_t micros, const Bytes& data, bool obsolete = false) {
        Bytes body;
        // The obsolete packet block differs at its start only: a 16-bit interface number and a
        // 16-bit count of dropped packets take the place of the 32-bit number. From the stamp on,
        // both kinds have the same layout.
        if (obsolete) {
            put16(body, static_cast<uint16_t>(interface), big_);
            put16(body, 0, big_);
        } else {
            put32(body, interface, big_);
        }
        // The stamp is two 32-bit words, high word first in both byte orders; only the bytes
        // within each word follow the section's order. Writing it as one 64-bit value would swap
        // the halves in a little-endian file.
        put32(body, static_cast<uint32_t>(micros >> 32), big_);
        put32(body, static_cast<uint32_t>(micros), big_);
        put32(body, static_cast<uint32_t>(data.size()), big_);
        put32(body, static_cast<uint32_t>(data.size()), big_);
        body.insert(body.end(), data.begin(), data.end());
        while (body.size() % 4) body.push_back(0);
        // The data has been padded to a multiple of 4 by now, which is where options must begin.
        // The lengths written above leave that padding out.
        if (flags != 0) {
            // A reader that wants the flags must step over this option first: its length says 3,
            // but its value takes 4 bytes with the padding. A step that forgot the padding would
            // land one byte before the flags option.
            put16(body, 1, big_);  // a comment before the flags
            put16(body, 3, big_);
            body.insert(body.end(), {'h', 'i', '!', 0});
            // Option 2 carries the flags in 4 bytes. In its low two bits 1 means received and 2
            // means sent, and the tests expect "sent" for 2 only.
            put16(body, 2, big_);
            put16(body, 4, big_);
            put32(body, flags, big_);
            put32(body, 0, big_);
        }
        return block(obsolete ? 2 : 6, body);
    }
    // This block has neither an interface number nor a stamp. Its packet belongs to the section's
    // first interface, and the tests expect it with ticks 0.
    Pcapng& simplePacket(const Bytes& data) {
        Bytes body;
        put32(body, static_cast<uint32_t>(data.size()), big_);
        body.insert(body.end(), data.begin(), data.end());
        while (body.size() % 4) body.push_back(0);
        return block(3, body);
    }
    const Bytes& bytes() const { return bytes_; }
    Bytes& bytes() { return bytes_; }

    // The total length counts the body and 12 bytes more: the type and the length itself, written
    // both before and after the body so that a file can be walked either way. The body must
    // already be a multiple of 4 long, as nothing is padded here.
    Pcapng& block(uint32_t type, const Bytes& body) {
        put32(bytes_, type, big_);
        put32(bytes_, static_cast<uint32_t>(body.size() + 12), big_);
        bytes_.insert(bytes_.end(), body.begin(), body.end());
        put32(bytes_, static_cast<uint32_t>(body.size() + 12), big_);
        return *this;
    }

private:
    bool big_;
    Bytes bytes_;
};

TEST(PcapReader, FramesAndSkips) {
    UtcClock utc;
    constexpr uint32_t kDay = 86400;
    // The 19000 whole days drop out of the time of day and leave 12 * 3600 + 34 * 60 + 56 = 45296
    // seconds, the figure used for noonTicks. With the half second that is 45296.5 * 65536 / 3600,
    // rounded down to 824597 ticks.
    const uint32_t noon = 19000 * kDay + 12 * 3600 + 34 * 60 + 56;  // 12:34:56 UTC
    const uint64_t noonMicros = uint64_t{noon} * 1000000 + 500000;
    const std::string noonTicks = std::to_string(ticksAtTimeOfDay(45296, 500000));
    struct Case {
        const char* name;
        Bytes input;
        std::vector<std::string> expected;
    };
    Bytes truncatedHeader = pcapFile(false, false, 3, {{0, 0, {0xAA}}});
    // Ten bytes are too few for the 16-byte header of a second record, so the first packet must
    // come through and the second be skipped.
    truncatedHeader.insert(truncatedHeader.end(), 10, 0);
    Bytes truncatedData = pcapFile(false, false, 3, {{noon, 0, {0xAA, 0xBB, 0xCC}}});
    // One byte of the packet's three is now missing, while its header still promises them all.
    truncatedData.resize(truncatedData.size() - 1);
    // With link 3 the packet is the frame itself; with link 202 a KISS byte comes first, gives the
    // port and is taken off, so 10 AA becomes AA on port 2. A single link 3 interface gives port
    // 0, several give the interface number plus one. Packets that are passed over still use up a
    // number, which is why a frame after a parameter frame is packet 2.
    const Case cases[] = {
        {"little-endian microseconds, link 3", pcapFile(false, false, 3, {{noon, 500000, {0xAA, 0xBB}}}),
         {"frame packet 1 port 0: AABB ticks " + noonTicks}},
        {"big-endian nanoseconds, link 202", pcapFile(true, true, 202, {{noon, 500000000, {0x10, 0xAA}}}),
         {"frame packet 1 port 2: AA ticks " + noonTicks}},
        {"big-endian microseconds", pcapFile(true, false, 3, {{kDay + 3600, 0, {0xAA}}}),
         {"frame packet 1 port 0: AA ticks " + std::to_string(ticksAtTimeOfDay(3600))}},
        {"KISS parameter frame passed over", pcapFile(false, false, 202, {{0, 0, {0x01, 0x20}}, {0, 0, {0x00, 0xAA}}}),
         {"frame packet 2 port 1: AA ticks 0"}},
        {"record without its KISS byte", pcapFile(false, false, 202, {{0, 0, {}}}), {"skip packet 1"}},
        {"frame cut by the snap length, rest decoded",
         pcapFile(false, false, 3, {{0, 0, {0xAA}, 40}, {0, 0, {0xBB}}}),
         {"skip packet 1", "frame packet 2 port 0: BB ticks 0"}},
        {"record header cut short", truncatedHeader, {"frame packet 1 port 0: AA ticks 0", "skip packet 2"}},
        {"record data cut short", truncatedData, {"skip packet 1"}},
        {"pcapng: several interfaces give the port, flags the direction",
         Pcapng().interface(3).interface(3).interface(3)
             .packet(2, 2, noonMicros, {0xAA}).packet(0, 1, 0, {0xBB}).packet(1, 0, 0, {0xCC})
             .packet(1, 2, 0, {0xDD}, true).bytes(),
         {"frame packet 1 port 3 sent: AA ticks " + noonTicks, "frame packet 2 port 1: BB ticks 0",
          "frame packet 3 port 2: CC ticks 0", "frame packet 4 port 2 sent: DD ticks 0"}},
        {"pcapng: one interface of link 202, the KISS byte gives the port",
         Pcapng().interface(202).packet(0, 1, noonMicros, {0x20, 0xAA}).packet(0, 1, 0, {0x06, 0x20}).bytes(),
         {"frame packet 1 port 3: AA ticks " + noonTicks}},
        {"pcapng: big-endian, a simple packet block",
         Pcapng(true).interface(3).interface(3).simplePacket({0xAA}).bytes(),
         {"frame packet 1 port 1: AA ticks 0"}},
        {"pcapng: a later section numbers its interfaces anew",
         Pcapng().interface(3).interface(3).packet(1, 0, 0, {0xAA})
             .section().interface(3).packet(0, 2, 0, {0xBB}).bytes(),
         {"frame packet 1 port 2: AA ticks 0", "frame packet 2 port 0 sent: BB ticks 0"}},
        {"pcapng: an interface of another link type ends the reading",
         Pcapng().interface(3).packet(0, 0, 0, {0xAA}).interface(202).packet(1, 0, 0, {0x00, 0xBB}).bytes(),
         {"frame packet 1 port 1: AA ticks 0", "skip packet 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventLog log;
        std::string error;
        // Damage after a good start is reported through skipped and doesn't make read fail. A
        // false result is kept for files that can't be opened as a capture at all.
        EXPECT_TRUE(PcapReader(log).read(c.input.data(), c.input.size(), error)) << error;
        EXPECT_EQ(log.events, c.expected);
    }
}

TEST(PcapReader, PlainPcapInPlaceAndAsAStream) {
    // Records from empty to longer than a piece, in both byte orders: read
    // whole, the frames are the input's own bytes; fed in pieces of any
    // size, the same events come, the bytes copied where they must be.
    std::vector<PcapRecord> records;
    for (uint32_t i = 0; i < 40; ++i) {
        // The extra byte makes sure that there is room for the KISS byte set below; the first
        // packet is that byte alone and gives an empty frame.
        Bytes frame(static_cast<size_t>(i * 37 % 300 + 1), static_cast<uint8_t>(i));
        frame[0] = static_cast<uint8_t>((i % 4) << 4);  // the KISS byte: port and data frame
        // The same fraction stands for microseconds in one file and nanoseconds in the other. No
        // tick values are written down here, since the test compares one reading of a file with
        // another reading of the same file.
        records.push_back({43200 + i, i * 1000, frame});
    }
    struct Case {
        const char* name;
        Bytes input;
        size_t framesWhole;
    };
    Bytes cut = pcapFile(false, false, 202, records);
    // The last packet has 39 * 37 % 300 + 1 = 244 bytes, so cutting 5 leaves its header whole and
    // its data short. The 39 before it are untouched.
    cut.resize(cut.size() - 5);
    const Case cases[] = {
        {"little-endian microseconds", pcapFile(false, false, 202, records), 40},
        {"big-endian nanoseconds", pcapFile(true, true, 202, records), 40},
        {"the last packet cut short: libpcap reads on from it", cut, 39},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaceLog whole;
        whole.begin = c.input.data();
        whole.end = c.input.data() + c.input.size();
        std::string error;
        ASSERT_TRUE(PcapReader(whole).read(c.input.data(), c.input.size(), error)) << error;
        EXPECT_EQ(whole.inInput, c.framesWhole);
        EXPECT_EQ(whole.misplaced, std::vector<std::string>{});
        // feed may be used for the kinds of file that streams accepts, so this has to hold before
        // the loop below means anything.
        ASSERT_TRUE(PcapReader::streams(c.input.data(), c.input.size()));
        // The sizes 24 and 16 are those of the file header and of a record header, so headers end
        // exactly at a piece's edge as well as being split by the other sizes.
        for (size_t piece : {size_t{1}, size_t{7}, size_t{16}, size_t{24}, size_t{100}, size_t{4096}}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            PlaceLog streamed;
            PcapReader reader(streamed);
            for (size_t at = 0; at < c.input.size(); at += piece)
                reader.feed(c.input.data() + at, std::min(piece, c.input.size() - at));
            reader.finish();
            EXPECT_EQ(streamed.events, whole.events);
            // No frame may be marked as lying in the input here, because a piece need not outlive
            // the call that handed it over.
            EXPECT_EQ(streamed.inInput, 0u);
        }
    }
}

TEST(PcapReader, RefusesFilesItCannotRead) {
    struct Case {
        const char* name;
        Bytes input;
        // A part of the expected message; the rest of the wording may differ.
        const char* inError;
    };
    const Bytes header = pcapFile(false, false, 3, {});
    const Case cases[] = {
        {"Ethernet", pcapFile(false, false, 1, {}), "link type 1 is not AX.25"},
        {"pcapng of Ethernet", Pcapng().interface(1).bytes(), "link type 1 is not AX.25"},
        // libpcap's own reasons
        {"header cut short", Bytes(header.begin(), header.begin() + 20), "truncated dump file"},
        {"pcapng without an interface", Pcapng().bytes(), "no Interface Description Blocks"},
        {"not a capture", Bytes(40, 0x41), "unknown file format"},
        {"empty", Bytes(), "truncated dump file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventLog log;
        std::string error;
        // The refusal must come with a message. The two files of link type 1 are sound as captures
        // and are refused for their contents, whereas the other cases fail to open.
        EXPECT_FALSE(PcapReader(log).read(c.input.data(), c.input.size(), error));
        EXPECT_NE(error.find(c.inError), std::string::npos) << error;
    }
}

TEST(HexReader, LinesAndSkips) {
    const std::string text = "# a comment\n\n  00 11 22\r\n0a0B\nZZ\n123\n\t\nCAFE";
    EventLog log;
    HexReader(log).read(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    const std::vector<std::string> expected = {"frame line 3 port 0: 001122", "frame line 4 port 0: 0A0B",
                                               "skip line 5", "skip line 6", "frame line 8 port 0: CAFE"};
    EXPECT_EQ(log.events, expected);
}

TEST(HexReader, ALineLongerThanAnyFrameIsSkippedWithoutBeingHeld) {
    // Whole, and fed a few bytes at a time as a stream gives it: the same
    // events, and a line without an end never grows the reader.
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> events;
    };
    // The limit is in characters, not bytes: 4096 digits make 2048 bytes. One more digit must turn
    // the same line into a skipped one.
    const std::string longest(HexReader::kLongestLine, 'a');
    const Case cases[] = {
        {"one too long", std::string(HexReader::kLongestLine + 1, 'a') + "\nCAFE\n",
         {"skip line 1", "frame line 2 port 0: CAFE"}},
        {"the longest taken", longest + "\nCAFE\n", {"frame line 1 port 0: 2048 bytes", "frame line 2 port 0: CAFE"}},
        {"a long last line without its LF", "CAFE\n" + std::string(100000, '0'), {"frame line 1 port 0: CAFE", "skip line 2"}},
        {"zeros without a line end", std::string(50000, '\0'), {"skip line 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.text.data());
        EventLog whole;
        HexReader(whole).read(bytes, c.text.size());
        EXPECT_EQ(whole.events, c.events);
        EventLog pieces;
        HexReader stream(pieces);
        // 4096 is not a multiple of 7, so the limit is reached in the middle of a piece and the
        // reader has to notice it there.
        for (size_t at = 0; at < c.text.size(); at += 7) stream.feed(bytes + at, std::min<size_t>(7, c.text.size() - at));
        // Two of the cases end without an LF, so their last line is reported only once the reader
        // is told that the input is over.
        stream.finish();
        EXPECT_EQ(pieces.events, c.events);
        // The zeros get this message too: a line is given up for its length before its characters
        // are judged.
        for (const std::string& why : pieces.reasons) EXPECT_EQ(why, "bad hex line: longer than 4096 characters");
    }
}

// A stream from memory, handed out in pieces of `piece` bytes.
struct PieceSource : ByteSource {
    PieceSource(const Bytes& b, size_t p) : bytes(b), piece(p) {}
    // Hands out the smallest of what the caller has room for, the piece size and what is left. At
    // the end of the bytes that is 0, which tells the reader that the stream is over; an error is
    // never given.
    ssize_t readSome(uint8_t* into, size_t room) override {
        const size_t n = std::min({room, piece, bytes.size() - at});
        std::memcpy(into, bytes.data() + at, n);
        at += n;
        return static_cast<ssize_t>(n);
    }
    // A reference, so the bytes must outlive the source and must not change while it is read.
    const Bytes& bytes;
    size_t piece;
    // Tests set this to start the stream behind bytes they have already handed over, and look at
    // it to see how far a reader went.
    size_t at = 0;
};

TEST(PcapReader, AStreamReadsAsTheWholeFileDoes) {
    // pcapng read as it comes gives each packet the port and direction the
    // whole file gives it, in every piece size and byte order; what follows
    // a capture that cannot be a block ends the input with libpcap's word.
    std::mt19937 random(11);
    struct Case {
        const char* name;
        Bytes input;
    };
    std::vector<Case> cases;
    for (bool big : {false, true}) {
        Pcapng ng(big);
        ng.interface(3).interface(3).interface(3);
        // The packets go round the three interfaces, the flags run through none, 1, 2 and 3, and
        // every seventh packet is written as the obsolete block. As 3, 4 and 7 share no factor,
        // the combinations all occur within 84 packets.
        for (uint32_t i = 0; i < 300; ++i)
            ng.packet(i % 3, i % 4 == 0 ? 0 : i % 4, uint64_t{i} * 1000, Bytes(15 + random() % 200, 0x60), i % 7 == 0);
        // The new section changes both the numbering of interfaces and the link type, so its
        // packets on interface 0 start with a KISS byte: 0x10 is a data frame on port 2.
        ng.section().interface(202);
        for (uint32_t i = 0; i < 50; ++i) ng.packet(0, 2, i, Bytes(20, 0x10));
        cases.push_back({big ? "big-endian" : "little-endian", ng.bytes()});
    }
    Bytes zeros = cases[0].input;
    // A block made of zeros has a total length of 0, less than the 12 bytes that any block takes,
    // so the reading must stop there and not go on through the rest.
    zeros.insert(zeros.end(), 100000, 0);
    cases.push_back({"zeros after it", zeros});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventLog whole;
        std::string error;
        ASSERT_TRUE(PcapReader(whole).read(c.input.data(), c.input.size(), error)) << error;
        for (size_t piece : {size_t{1}, size_t{5}, size_t{64}, size_t{4096}, size_t{1} << 20}) {
            SCOPED_TRACE(piece);
            PieceSource source(c.input, piece);
            // Some bytes are taken off the stream first, as a caller does to tell the format, and
            // given to readStream along with the source that goes on after them. With pieces of
            // one byte that is a single byte, so the reader may not count on a full header there.
            uint8_t first[64];
            const auto got = static_cast<size_t>(source.readSome(first, sizeof first));
            EventLog streamed;
            EXPECT_TRUE(PcapReader(streamed).readStream(first, got, source, error)) << error;
            // Both lists must match: the events show ports, directions and places, the reasons
            // that libpcap's message at the end is the same for a stream.
            EXPECT_EQ(streamed.events, whole.events);
            EXPECT_EQ(streamed.reasons, whole.reasons);
        }
    }
}

// Pieces read where they are given, in order, as moltmon's workers read
// them and its writer reports them; how many packets they held is counted.
struct PiecesReadAtOnce : PcapPieces {
    // pieceRecords belongs to the base class and is read by the reader that cuts the capture; it
    // sets how many packets go into a piece. Small values force many cuts even in a short file.
    explicit PiecesReadAtOnce(EventLog& log, size_t records) : log_(log) { pieceRecords = records; }
    void piece(const uint8_t* data, size_t size, const PlainPcapFormat& format, size_t firstNumber) override {
        // The growth of the event log is taken as the number of packets in the piece. That holds
        // as long as each packet gives one event, so the inputs counted this way must have no KISS
        // parameter frames, which give none.
        const size_t before = log_.events.size();
        PcapReader(log_).readPiece(data, size, format, firstNumber);
        inPieces += log_.events.size() - before;
    }
    void pcapngPiece(const uint8_t* data, size_t size, const PlainPcapFormat& format, uint32_t interfaces,
                     size_t firstNumber) override {
        // Each piece must start with the number after the last packet of the piece before, or the
        // places reported for its packets would be wrong.
        EXPECT_EQ(firstNumber, nextNumber) << "pieces out of order";
        const size_t before = log_.events.size();
        PcapReader(log_).readPcapngPiece(data, size, format, interfaces, firstNumber);
        inPieces += log_.events.size() - before;
        nextNumber = firstNumber;
        // Counts the packets by walking the blocks: a block's type is its first word and its total
        // length the second, which leads to the next block. The walk relies on a piece being made
        // of whole blocks with sound lengths; a length of 0 would keep it in place for good.
        for (size_t at = 0; at < size; at += pcapng::word(data + at + 4, format.swapped))
            if (pcapng::word(data + at, format.swapped) == pcapng::kEnhancedPacket) ++nextNumber;
    }
    // Nothing needs waiting for, as each piece is read before its call returns. The count lets the
    // test check that this is called once when something is left after the pieces, and not at all
    // when they took everything.
    void settle() override { ++settled; }
    size_t inPieces = 0;
    size_t nextNumber = 1;
    int settled = 0;

private:
    EventLog& log_;
};

TEST(PcapReader, APcapngCaptureCutIntoPiecesReadsAsLibpcapReadsIt) {
    // A pcapng capture in memory is cut into pieces of packet blocks that
    // are read apart: every packet's port, direction, time and reason are
    // those of libpcap reading all of it with the walk for ports and flags.
    // What the pieces do not read the plain way (other stamps, other
    // packet blocks, damage) libpcap reads on from, with its own word.
    auto kissPacket = [](uint32_t i) {
        // The lengths run from 15 to 54, the KISS byte included, so the padding after the data
        // varies, and the fill differs from packet to packet so that exchanged packets would show.
        Bytes b(15 + i * 7 % 40, static_cast<uint8_t>(0x40 + i % 16));
        b[0] = static_cast<uint8_t>((i % 3) << 4);  // the KISS byte: ports 1 to 3
        return b;
    };
    auto packets = [&](Pcapng& ng, uint32_t from, uint32_t count, uint32_t interfaces) {
        // The stamps are far above 32 bits in microseconds, so both words of the stamp matter, and
        // the step of 1.234567 seconds gives each packet a time of its own. `from` carries the
        // index on across calls, so the contents go on where the last call stopped.
        for (uint32_t i = from; i < from + count; ++i)
            ng.packet(i % interfaces, i % 4 == 0 ? 0 : i % 4, uint64_t{1766318400} * 1000000 + uint64_t{i} * 1234567,
                      kissPacket(i));
        return std::ref(ng);
    };
    struct Case {
        const char* name;
        Bytes input;
        size_t inPieces;  // packets the pieces read; libpcap the rest
    };
    std::vector<Case> cases;
    {
        Pcapng ng;
        ng.interface(202);
        packets(ng, 0, 50, 1);
        cases.push_back({"one interface: the KISS byte gives the port", ng.bytes(), 50});
    }
    {
        Pcapng ng;
        ng.interface(202);
        packets(ng, 0, 20, 1);
        // With this block the section has two interfaces, and that has to hold for the 20 packets
        // already written, too. A reader that cut its pieces before looking over the whole section
        // would get those wrong.
        ng.interface(202);
        packets(ng, 20, 20, 2);
        cases.push_back({"a second interface later in the section counts for the packets before it", ng.bytes(), 40});
    }
    for (bool big : {false, true}) {
        Pcapng ng(big);
        ng.interface(3).interface(3).interface(3);
        for (uint32_t i = 0; i < 30; ++i) ng.packet(i % 3, i % 4, uint64_t{i} * 1000, Bytes(15 + i, 0x60));
        ng.block(0x00000BAD, Bytes(8, 0x11));  // a block of a kind no reader knows: passed over
        ng.section().interface(3);
        for (uint32_t i = 0; i < 10; ++i) ng.packet(0, 2, i, Bytes(20, 0x10));
        cases.push_back({big ? "sections, several interfaces, big-endian" : "sections, several interfaces", ng.bytes(),
                         40});
    }
    {
        Pcapng ng;
        // Resolution 6 is microseconds, the same as the default. An option that merely states the
        // default must not send the packets to libpcap, so all 30 are expected in pieces.
        ng.interfaceWithResolution(202, 6);
        packets(ng, 0, 30, 1);
        cases.push_back({"microseconds named", ng.bytes(), 30});
    }
    {
        Pcapng ng;
        ng.interface(202);
        packets(ng, 0, 10, 1);
        // Resolution 9 is nanoseconds, which the pieces don't read. They stop at this block
        // although half of the packets after it are still on the first interface.
        ng.interfaceWithResolution(202, 9);
        packets(ng, 10, 10, 2);
        cases.push_back({"an interface of nanoseconds: libpcap reads from there", ng.bytes(), 10});
    }
    {
        Pcapng ng;
        ng.interface(202);
        packets(ng, 0, 10, 1);
        // Once the pieces have stopped they don't start again: the ten ordinary packets written
        // after these two blocks are libpcap's as well, so the count stays at 10.
        ng.simplePacket(kissPacket(10));
        ng.packet(0, 0, 5, kissPacket(11), true);
        packets(ng, 12, 10, 1);
        cases.push_back({"a simple and an obsolete packet block: libpcap reads from there", ng.bytes(), 10});
    }
    {
        Pcapng ng;
        ng.interface(202);
        packets(ng, 0, 10, 1);
        // The section describes interface 0 only, so interface 1 doesn't exist. The pieces must
        // stop before this packet and leave it to libpcap to say what is wrong.
        ng.packet(1, 0, 5, kissPacket(10));
        packets(ng, 11, 5, 1);
        cases.push_back({"a packet on an interface not described", ng.bytes(), 10});
    }
    {
        Pcapng ng;
        ng.interface(202);
        packets(ng, 0, 12, 1);
        Bytes damaged = ng.bytes();
        // The last four bytes at this moment are the closing length of the 12th packet. The offset
        // is kept because the packets added next move the end of the file but not this place.
        const size_t trailer = damaged.size() - 4;
        packets(ng, 12, 5, 1);
        damaged = ng.bytes();
        // Flipping this bit makes the closing length differ by 4 from the opening one, while the
        // opening one still leads to the next block. Only a reader that compares the two notices,
        // and it must stop after 11 packets.
        damaged[trailer] ^= 0x04;  // the 12th packet's trailing length
        cases.push_back({"a block whose two lengths differ", damaged, 11});
    }
    {
        Pcapng ng;
        ng.interface(202);
        packets(ng, 0, 25, 1);
        Bytes cut = ng.bytes();
        // Nine bytes take away the four of the closing length and five of what stands before it,
        // so the 25th block is incomplete and 24 can be read.
        cut.resize(cut.size() - 9);
        cases.push_back({"cut inside the last block", cut, 24});
    }
    {
        Pcapng ng;
        ng.interface(202);
        packets(ng, 0, 5, 1);
        // The piece format holds a single byte order, so the pieces end where the big-endian
        // section begins.
        Pcapng other(true);
        other.interface(202);
        packets(other, 5, 5, 1);
        Bytes both = ng.bytes();
        both.insert(both.end(), other.bytes().begin(), other.bytes().end());
        cases.push_back({"a section of the other byte order: libpcap reads from there", both, 5});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventLog whole;
        std::string error;
        // The reading without pieces is the measure for all that follows, and its events are
        // checked not to be empty, since two empty logs would agree without showing anything.
        ASSERT_TRUE(PcapReader(whole).read(c.input.data(), c.input.size(), error)) << error;
        ASSERT_FALSE(whole.events.empty());
        // One packet a piece cuts at each packet, three leaves a shorter last piece in most cases,
        // and 2048 is more than any case holds.
        for (size_t records : {size_t{1}, size_t{3}, size_t{2048}}) {
            SCOPED_TRACE(std::to_string(records) + " packets a piece");
            EventLog cutUp;
            PiecesReadAtOnce pieces(cutUp, records);
            // The reader and the pieces write to the same log, so the comparison below also shows
            // that the packets of the pieces come before those that libpcap reads on from.
            ASSERT_TRUE(PcapReader(cutUp).read(c.input.data(), c.input.size(), error, &pieces)) << error;
            EXPECT_EQ(cutUp.events, whole.events);
            EXPECT_EQ(cutUp.reasons, whole.reasons);
            EXPECT_EQ(pieces.inPieces, c.inPieces);
            // settle is expected exactly when the pieces left some event to the reader itself.
            EXPECT_EQ(pieces.settled, c.inPieces < whole.events.size() ? 1 : 0);
        }
    }
}

// The frames a reader finds to a monitor, as moltmon's decoder gives them
// (what the monitor cannot show is a reason), and the text that comes of it.
class FramesToMonitor : public CaptureHandler {
public:
    FramesToMonitor(FrameTaker& frames, Reasons& reasons) : frames_(frames), reasons_(reasons) {}
    void frame(const CapturedFrame& f, Position at) override {
        // A KISS frame may be longer than a record can hold. It is cut to the longest that fits
        // and still shown, while the reason below gives the length it really had.
        const size_t length = std::min(f.length, static_cast<size_t>(molt::record::kMaxFrameLength));
        // Fifteen bytes are two addresses of 7 and one control byte, the least an AX.25 frame can
        // be. The length is tested first, so the addresses are looked at only when there are
        // enough bytes for two.
        if (f.length < 15 || molt::monitorDigipeaterCount(f.bytes, length) < 0) {
            skipped(at, "frame of " + std::to_string(f.length) + " bytes not shown");
            return;
        }
        // Port 0 means that the capture names none, and such a frame is shown as being on port 1.
        const uint8_t port = f.port != 0 ? f.port : 1;
        // The direction travels in the same byte as the port, as a bit of its own. The last
        // argument passes on whether the bytes are the input's own or a copy of the reader's.
        frames_.addFrame(f.bytes, length, static_cast<uint8_t>(port | (f.sent ? molt::kPortSentBit : 0)), f.ticks,
                         f.inInput);
    }
    void skipped(Position at, const std::string& why) override { reasons_.skipped(at, why); }

private:
    FrameTaker& frames_;
    Reasons& reasons_;
};
struct TextOut : ByteOut {
    void write(const uint8_t* bytes, size_t count) override { text.append(reinterpret_cast<const char*>(bytes), count); }
    std::string text;
};
struct ReasonLines : Reasons {
    void skipped(Position at, const std::string& why) override {
        lines.push_back(std::string(at.unit) + " " + std::to_string(at.value) + ": " + why);
    }
    std::vector<std::string> lines;
};
struct PcapngPieceReader : PieceReader {
    // The handler and the reader are made anew for each piece, so nothing is carried from one
    // piece to the next and one object can serve several worker threads at the same time.
    void read(const CapturePiece& piece, FrameTaker& frames, Reasons& reasons) const override {
        FramesToMonitor handler(frames, reasons);
        PcapReader(handler).readPcapngPiece(piece.data, piece.size, piece.format, piece.interfaces, piece.firstNumber);
    }
};
// A stream in reads of at most `piece` bytes, its writer pausing after
// each read or never.
struct PausingPieces : PausingStream {
    // The source keeps a reference to the bytes, so they must outlive this stream as well.
    // `pauses` is the fixed answer given by paused() after any read.
    PausingPieces(const Bytes& b, size_t p, bool pauses) : source(b, p), pausing(pauses) {}
    ssize_t readSome(uint8_t* into, size_t room) override { return source.readSome(into, room); }
    bool paused() override { return pausing; }
    PieceSource source;
    bool pausing;
};

TEST(PcapReader, APcapngStreamCutIntoPiecesReadsAsLibpcapReadsIt) {
    // A pcapng stream read ahead into chunks and cut into pieces for the
    // workers gives the text and reasons of libpcap reading the stream as
    // it comes (with the walk for ports and flags), in reads of any size,
    // paused or not, with blocks across the chunks' edges; where the pieces
    // stop, libpcap reads on with its own word, and a start it refuses is
    // refused in its words.
    std::mt19937 random(17);
    auto frame = [&](uint32_t i, bool kiss) {
        // Builds a UI frame from W1ABC to CQ: an optional KISS byte, two addresses of 7 bytes, the
        // control and protocol bytes and up to 299 letters. Without the KISS byte it is at least
        // 16 bytes long, enough to be shown.
        Bytes f;
        if (kiss) f.push_back(static_cast<uint8_t>((i % 3) << 4));
        for (const char* call : {"CQ    ", "W1ABC "}) {
            // Address characters are sent shifted left by one bit, so 'C', 0x43, becomes 0x86. The
            // freed low bit marks the end of the addresses and is set in the last byte of the
            // second one only.
            for (int k = 0; k < 6; ++k) f.push_back(static_cast<uint8_t>(call[k] << 1));
            f.push_back(call[0] == 'W' ? 0x61 : 0x60);  // the source ends the addresses
        }
        f.push_back(0x03);
        f.push_back(0xF0);
        const size_t text = random() % 300;
        for (size_t k = 0; k < text; ++k) f.push_back(static_cast<uint8_t>('a' + random() % 26));
        return f;
    };
    auto packets = [&](Pcapng& ng, uint32_t count, uint32_t interfaces, bool kiss) {
        for (uint32_t i = 0; i < count; ++i)
            ng.packet(i % interfaces, i % 4, uint64_t{1766318400} * 1000000 + uint64_t{i} * 1234567, frame(i, kiss));
    };
    struct Case {
        const char* name;
        Bytes input;
    };
    std::vector<Case> cases;
    {
        Pcapng ng;
        ng.interface(202);
        packets(ng, 8000, 1, true);  // some 1.5 MB: blocks across the chunks' edges
        cases.push_back({"one interface, longer than a chunk", ng.bytes()});
    }
    for (bool big : {false, true}) {
        Pcapng ng(big);
        ng.interface(3).interface(3).interface(3);
        packets(ng, 300, 3, false);
        ng.block(0x00000BAD, Bytes(8, 0x11));
        ng.section().interface(202);
        packets(ng, 40, 1, true);
        ng.interface(202);
        packets(ng, 40, 2, true);  // a later interface counts from where it is
        cases.push_back({big ? "sections and interfaces, big-endian" : "sections and interfaces", ng.bytes()});
    }
    {
        Pcapng ng;
        ng.interface(202);
        packets(ng, 30, 1, true);
        ng.interfaceWithResolution(202, 9);
        packets(ng, 30, 2, true);
        cases.push_back({"an interface of nanoseconds: libpcap reads on", ng.bytes()});
    }
    {
        Pcapng ng;
        ng.interface(3);
        packets(ng, 30, 1, false);
        ng.simplePacket(frame(0, false));
        packets(ng, 30, 1, false);
        // libpcap is already reading when this section comes, so the numbering of interfaces has
        // to start over in its way of reading, too.
        ng.section().interface(3);
        packets(ng, 10, 1, false);
        cases.push_back({"a simple packet block: libpcap reads on, through a section", ng.bytes()});
    }
    {
        Pcapng ng;
        ng.interface(202);
        packets(ng, 50, 1, true);
        // 3 << 19 is 1572864 bytes, all in one block that must be passed over so that the 50
        // packets after it are still shown.
        ng.block(0x00000BAD, Bytes(size_t{3} << 19, 0x22));  // longer than a chunk
        packets(ng, 50, 1, true);
        cases.push_back({"a block longer than a chunk", ng.bytes()});
    }
    {
        Pcapng ng;
        ng.interface(202);
        packets(ng, 2100, 1, true);
        // The place of the 2100th packet's closing length, noted before 20 more packets are added
        // behind it.
        const size_t trailer = ng.bytes().size() - 4;
        packets(ng, 20, 1, true);
        Bytes damaged = ng.bytes();
        damaged[trailer] ^= 0x04;
        cases.push_back({"a block whose two lengths differ, in the second piece", damaged});
        // Taken from the builder and not from the damaged copy, so the cut at the end is this
        // case's one fault.
        Bytes cut = ng.bytes();
        cut.resize(cut.size() - 9);
        cases.push_back({"cut inside the last block", cut});
    }
    {
        Pcapng ng;
        ng.interface(105);
        packets(ng, 5, 1, false);
        cases.push_back({"not AX.25: refused", ng.bytes()});
        Bytes zeros(5000, 0);
        cases.push_back({"not a capture: refused", zeros});
    }
    molt::MonitorSettings settings;
    settings.monitorOn = 1;
    // One reader without state is shared by all the monitors below. They are given its address, so
    // it is declared ahead of them and outlives them.
    const PcapngPieceReader pieceReader;
    // The bytes read before: as few as tell the format, or a whole read's
    // worth, more than libpcap needs to open the stream.
    for (const Case& c : cases) {
        // 28 bytes are exactly the section header block: 16 of body and 12 around it. The first
        // interface is then still to come from the stream, whereas 20000 bytes hold many packets,
        // or all of a short case.
        for (size_t firstRead : {size_t{28}, size_t{20000}}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(firstRead) + " bytes read first");
            const size_t firstSize = std::min(firstRead, c.input.size());
            TextOut want;
            ReasonLines wantReasons;
            std::string wantError;
            bool wantRead;
            {
                // The expected text comes from a monitor without workers or a piece reader. The
                // block around it matters: the monitor writes what it still holds when it is
                // destroyed, so the text is complete only after the closing brace.
                BatchMonitor monitor(settings, false, nullptr, want, 0);
                FramesToMonitor handler(monitor, wantReasons);
                PieceSource source(c.input, 4096);
                // The stream has to go on right behind the bytes passed as already read, or the
                // start of the capture would be seen twice.
                source.at = firstSize;
                wantRead = PcapReader(handler).readStream(c.input.data(), firstSize, source, wantError);
            }
            // A capture that was accepted must have given some text; otherwise the comparisons
            // below could pass with nothing decoded.
            ASSERT_TRUE(!want.text.empty() || !wantRead);
            for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{65536}, size_t{1} << 21}) {
                for (bool pauses : {false, true}) {
                    if (piece < 4096 && c.input.size() > 100000) continue;  // slow, and nothing new
                    SCOPED_TRACE("reads of " + std::to_string(piece) + (pauses ? ", paused" : ""));
                    TextOut got;
                    ReasonLines gotReasons;
                    std::string gotError;
                    bool gotRead;
                    {
                        // Three workers read the pieces, and the reasons they find go to the same
                        // list as those of the handler below. The order of that list is compared
                        // too, so the monitor has to put the reasons of the pieces in their place.
                        BatchMonitor monitor(settings, false, nullptr, got, 3, BatchMonitor::kDefaultBatchRecords,
                                             &pieceReader, &gotReasons);
                        FramesToMonitor handler(monitor, gotReasons);
                        PausingPieces stream(c.input, piece, pauses);
                        stream.source.at = firstSize;
                        gotRead = readPcapngStream(c.input.data(), firstSize, stream, monitor, handler, gotError);
                        // Falling back on libpcap for the whole stream would give the right text
                        // as well, so the number of pieces is checked to show that the faster way
                        // was really taken. A refused start has none.
                        if (wantRead) {
                            EXPECT_GT(monitor.piecesWritten(), 0u) << "no piece was cut";
                        }
                    }
                    // The result and the message are compared along with the text, so a refusal
                    // must read the same whichever way the stream was opened.
                    EXPECT_EQ(gotRead, wantRead);
                    EXPECT_EQ(gotError, wantError);
                    EXPECT_EQ(got.text, want.text);
                    EXPECT_EQ(gotReasons.lines, wantReasons.lines);
                }
            }
        }
    }
}

TEST(PcapReader, DamagedPcapngReadsInPiecesAsLibpcapReadsIt) {
    // Random bytes changed and the end cut anywhere: whatever the pieces
    // take and wherever libpcap reads on, a capture in memory and a stream
    // give what libpcap's own reading gives, and nothing is read outside
    // the input (under the sanitizers).
    Pcapng ng;
    ng.interface(202).interface(202);
    for (uint32_t i = 0; i < 30; ++i) {
        // The lengths run from 15 to 74. The first byte is then made a KISS data command for ports
        // 1 to 3, which puts the last address byte at 1 + 7 + 6 = 14.
        Bytes f(15 + i * 11 % 60, static_cast<uint8_t>(0x40 + i));
        f[0] = static_cast<uint8_t>((i % 3) << 4);
        f[14] = 0x61;  // the source ends the addresses
        ng.packet(i % 2, i % 3, uint64_t{i} * 777777, f);
    }
    ng.section().interface(202);
    for (uint32_t i = 0; i < 10; ++i) ng.packet(0, 2, i, Bytes(20, 0x61));
    molt::MonitorSettings settings;
    settings.monitorOn = 1;
    const PcapngPieceReader pieceReader;
    // The seed is fixed and the generator's sequence is laid down by the standard, so the round
    // named in a failure can be run again with the same damage.
    std::mt19937 random(29);
    for (int round = 0; round < 1500; ++round) {
        Bytes input = ng.bytes();
        // One to four bytes are changed, the first and third to 0 and the others at random. Zeros
        // turn up often on purpose of the loop, as they make lengths of 0 and unknown block types.
        for (int k = 0; k < 1 + round % 4; ++k)
            input[random() % input.size()] = static_cast<uint8_t>(k % 2 ? random() : 0);
        // The new length may be 0, so the empty input is covered as well.
        if (round % 3 == 0) input.resize(random() % input.size());
        SCOPED_TRACE("round " + std::to_string(round));
        EventLog whole, cutUp;
        std::string error;
        // Whether the damaged input can be read is not known beforehand. The plain reading decides
        // it, and the reading in pieces has to give the same answer, events and reasons.
        const bool read = PcapReader(whole).read(input.data(), input.size(), error);
        PiecesReadAtOnce pieces(cutUp, 3);
        EXPECT_EQ(PcapReader(cutUp).read(input.data(), input.size(), error, &pieces), read);
        EXPECT_EQ(cutUp.events, whole.events);
        EXPECT_EQ(cutUp.reasons, whole.reasons);

        if (round % 3 != 1) continue;  // a stream on every third round: its chunks take long under the sanitizers
        const size_t firstSize = std::min<size_t>(28, input.size());
        TextOut want, got;
        ReasonLines wantReasons, gotReasons;
        std::string wantError, gotError;
        bool wantRead, gotRead;
        {
            BatchMonitor monitor(settings, false, nullptr, want, 0);
            FramesToMonitor handler(monitor, wantReasons);
            PieceSource source(input, 4096);
            source.at = firstSize;
            wantRead = PcapReader(handler).readStream(input.data(), firstSize, source, wantError);
        }
        {
            // No workers here, unlike the test above, but still a piece reader, so what is
            // compared is the cutting of the stream and not the threads.
            BatchMonitor monitor(settings, false, nullptr, got, 0, BatchMonitor::kDefaultBatchRecords, &pieceReader,
                                 &gotReasons);
            FramesToMonitor handler(monitor, gotReasons);
            // The read size, 1 to 200 bytes, is drawn once for the round and kept, so damaged
            // blocks are split at many different places over the rounds.
            PausingPieces stream(input, 1 + random() % 200, round % 2 == 0);
            stream.source.at = firstSize;
            gotRead = readPcapngStream(input.data(), firstSize, stream, monitor, handler, gotError);
        }
        EXPECT_EQ(gotRead, wantRead);
        EXPECT_EQ(gotError, wantError);
        EXPECT_EQ(got.text, want.text);
        EXPECT_EQ(gotReasons.lines, wantReasons.lines);
    }
}

TEST(PcapReader, AStreamThatIsNoCaptureIsRefusedFromItsStart) {
    // Much more than is needed to see that this is no capture, so that the last check can tell an
    // early refusal from one that came after the whole stream had been read.
    const Bytes zeros(1 << 16, 0);
    PieceSource source(zeros, 4096);
    uint8_t first[24];
    const auto got = static_cast<size_t>(source.readSome(first, sizeof first));
    EventLog log;
    std::string error;
    EXPECT_FALSE(PcapReader(log).readStream(first, got, source, error));
    EXPECT_NE(error.find("unknown file format"), std::string::npos) << error;
    // `at` counts all that was handed out, the first 24 bytes included.
    EXPECT_LT(source.at, zeros.size()) << "read no further than libpcap needs to tell";
}

TEST(CaptureFormat, FromTheFirstBytes) {
    struct Case {
        const char* name;
        Bytes input;
        CaptureFormat expected;
    };
    // The pcap magic counts in either byte order: A1B2C3D4 stored low byte first is D4 C3 B2 A1.
    // The hex case has a 0xFF after its first line end, which must not change the answer, whereas
    // binary bytes at the very start leave the format unknown.
    const Case cases[] = {
        {"KISS", {0xC0, 0x00, 0x01}, CaptureFormat::Kiss},
        {"pcap little-endian", {0xD4, 0xC3, 0xB2, 0xA1}, CaptureFormat::Pcap},
        {"pcap big-endian nanoseconds", {0xA1, 0xB2, 0x3C, 0x4D}, CaptureFormat::Pcap},
        {"pcapng", {0x0A, 0x0D, 0x0D, 0x0A}, CaptureFormat::Pcap},
        {"hex text", {'a', '0', ' ', '1', '\r', '\n', 0xFF}, CaptureFormat::HexText},
        {"binary", {0x96, 0x68, 0x88}, CaptureFormat::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detectFormat(c.input.data(), c.input.size()), c.expected);
    }
}

TEST(CaptureReaders, DamagedCapturesAreReadSafely) {
    // Captures with random bytes changed, cut at random places, read under
    // the sanitizers: no read outside the input, and no frame handed on is
    // longer than the input it came from. The pcapng blocks are walked here
    // as well as by libpcap, and cut into pieces.
    struct Limits : CaptureHandler {
        void frame(const CapturedFrame& f, Position) override {
            // A null pointer is allowed for an empty frame only. The longest length is kept over
            // all the readers of a round and compared with the input's size at its end.
            EXPECT_TRUE(f.bytes != nullptr || f.length == 0);
            maxLength = std::max(maxLength, f.length);
        }
        void skipped(Position, const std::string&) override {}
        size_t maxLength = 0;
    };
    // Pieces cut from the damaged capture, read at once.
    struct AtOnce : PcapPieces {
        // Three packets a piece, so that even a short remainder of a capture is cut several times.
        explicit AtOnce(CaptureHandler& h) : handler(h) { pieceRecords = 3; }
        void piece(const uint8_t* data, size_t size, const PlainPcapFormat& format, size_t first) override {
            PcapReader(handler).readPiece(data, size, format, first);
        }
        void pcapngPiece(const uint8_t* data, size_t size, const PlainPcapFormat& format, uint32_t interfaces,
                         size_t first) override {
            PcapReader(handler).readPcapngPiece(data, size, format, interfaces, first);
        }
        void settle() override {}
        CaptureHandler& handler;
    };
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes kiss;
    for (int i = 0; i < 40; ++i) {
        // Every third frame has command 0x01 and is passed over. The others have 100 to 355 bytes
        // and are handed on, until damage changes that.
        const Bytes f = kissFrame(static_cast<uint8_t>(i % 3 == 0 ? 0x01 : 0x00), static_cast<size_t>(byte(random) + 100), 0x41);
        kiss.insert(kiss.end(), f.begin(), f.end());
    }
    std::vector<PcapRecord> records;
    // A packet may be empty and so lack its KISS byte. In the others the first zero is a KISS data
    // command for port 1.
    for (int i = 0; i < 40; ++i) records.push_back({0, 0, Bytes(static_cast<size_t>(byte(random)), 0x00)});
    const Bytes pcap = pcapFile(false, false, 202, records);
    Pcapng ng;
    ng.interface(3).interface(3);
    for (uint32_t i = 0; i < 40; ++i) ng.packet(i % 2, i % 3, 0, records[i].bytes);
    // These point into the captures themselves, so `ng` must not be added to from here on; each
    // round damages a copy.
    const Bytes* inputs[] = {&kiss, &pcap, &ng.bytes()};
    for (int round = 0; round < 3000; ++round) {
        Bytes input = *inputs[round % 3];
        // In three rounds of every nine all eight changed bytes become 0xC0, which breaks KISS
        // frames apart, and in the other six they are random. Dividing the round by 3 first gives
        // each of the three formats both kinds of damage.
        for (int k = 0; k < 8; ++k)
            input[static_cast<size_t>(random() % input.size())] =
                static_cast<uint8_t>(round / 3 % 3 ? byte(random) : 0xC0);
        input.resize(static_cast<size_t>(random() % input.size()));
        Limits limits;
        std::string error;
        // Each input goes through all the readers and not just the one for its format, so each
        // reader also meets data of an entirely different kind. The results of the pcap readings
        // are not checked, as a refusal is a proper answer here.
        KissReader(limits).read(input.data(), input.size());
        PcapReader(limits).read(input.data(), input.size(), error);
        AtOnce pieces(limits);
        PcapReader(limits).read(input.data(), input.size(), error, &pieces);
        EXPECT_LE(pcapngPackets(input.data(), input.size()).size() * 12, input.size());  // a block is 12 bytes at least
        HexReader(limits).read(input.data(), input.size());
        EXPECT_LE(limits.maxLength, static_cast<size_t>(input.size()));
    }
}

}  // namespace
}  // namespace moltmon
