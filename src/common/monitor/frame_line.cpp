// One decoded line per accepted frame: the AX.25 header as the operator reads
// it, then whatever the frame carries.
#include "common/monitor/frame_line.h"

#include <cstring>

#include "common/ax25/ax25_vocabulary.h"
#include "common/format/format.h"
#include "common/format/line_buffer.h"
#include "common/monitor/monitor_record.h"
#include "common/monitor/netrom.h"
#include "common/monitor/shown_text.h"

namespace molt {

namespace {

constexpr uint8_t kCR = 0x0D;
constexpr int kHeaderBytes = 21;  // record offsets 0 to 20: up to and including the PID
constexpr uint16_t kInfoTextLimit = 256;

struct ControlKind {
    const char* mnemonic;
    bool showSendSeq;
    bool showReceiveSeq;
    bool hasInfo;
    bool isFrmr;
};

// The control field with the poll/final bit already cleared.
constexpr ControlKind classifyControl(uint8_t value) {
    using ax25::Supervisory;
    using ax25::Unnumbered;
    if (ax25::isInformation(value)) return {"I", true, true, true, false};
    if (value == static_cast<uint8_t>(Unnumbered::UI)) return {"UI", false, false, true, false};
    if (ax25::isSupervisory(value)) {
        switch (ax25::supervisoryBits(value)) {
            case static_cast<uint8_t>(Supervisory::RR): return {"RR", false, true, false, false};
            case static_cast<uint8_t>(Supervisory::RNR): return {"RNR", false, true, false, false};
            case static_cast<uint8_t>(Supervisory::REJ): return {"REJ", false, true, false, false};
            default: return {"?", false, false, false, false};
        }
    }
    switch (value) {
        case static_cast<uint8_t>(Unnumbered::UA): return {"UA", false, false, false, false};
        case static_cast<uint8_t>(Unnumbered::DM): return {"DM", false, false, false, false};
        case static_cast<uint8_t>(Unnumbered::SABM): return {"C", false, false, false, false};
        case static_cast<uint8_t>(Unnumbered::DISC): return {"D", false, false, false, false};
        case static_cast<uint8_t>(Unnumbered::FRMR): return {"FRMR", false, false, false, true};
        default: return {"?", false, false, false, false};
    }
}

// The kind of every control byte, its mnemonic as cells.
struct ControlTable {
    struct Entry {
        uint8_t mnemonic[4];
        uint8_t length;
        uint8_t sendLength;     // 3 where " S" and N(S) are shown, else 0
        uint8_t receiveLength;  // 3 where " R" and N(R) are shown, else 0
        bool hasInfo;
        bool isFrmr;
    };
    Entry entries[256] = {};
    constexpr ControlTable() {
        for (int c = 0; c < 256; ++c) {
            const ControlKind kind = classifyControl(ax25::withoutPollFinal(static_cast<uint8_t>(c)));
            Entry& e = entries[c];
            while (kind.mnemonic[e.length] != '\0') {
                e.mnemonic[e.length] = static_cast<uint8_t>(kind.mnemonic[e.length]);
                ++e.length;
            }
            e.sendLength = kind.showSendSeq ? 3 : 0;
            e.receiveLength = kind.showReceiveSeq ? 3 : 0;
            e.hasInfo = kind.hasInfo;
            e.isFrmr = kind.isFrmr;
        }
    }
};
constexpr ControlTable kControls{};

// "<", the mnemonic, the C/R and P/F letters of version 2, N(S), N(R), ">":
// at most kControlFieldMost bytes from `at`.
constexpr size_t kControlFieldMost = 1 + 4 + 4 + 3 + 3 + 1;
constexpr uint8_t* storeControlField(uint8_t* at, uint8_t control, const ControlTable::Entry& kind, bool version2,
                                     bool command) {
    *at++ = '<';
    for (int i = 0; i < kind.length; ++i) *at++ = kind.mnemonic[i];
    if (version2) {
        *at++ = ' ';
        *at++ = command ? 'C' : 'R';
        if (ax25::hasPollFinal(control)) {
            *at++ = ' ';
            *at++ = command ? 'P' : 'F';
        }
    }
    if (kind.sendLength != 0) {
        *at++ = ' ';
        *at++ = 'S';
        *at++ = static_cast<uint8_t>('0' + ax25::sendSequence(control));
    }
    if (kind.receiveLength != 0) {
        *at++ = ' ';
        *at++ = 'R';
        *at++ = static_cast<uint8_t>('0' + ax25::receiveSequence(control));
    }
    *at++ = '>';
    return at;
}

// The control field as shown for every control byte, version and C/R bit
// (1024 of them): made once, so that a frame's is one copy of sixteen bytes
// and its length, whatever the kind.
struct ControlFields {
    static constexpr int index(uint8_t control, bool version2, bool command) {
        return control | (version2 ? 0x100 : 0) | (command ? 0x200 : 0);
    }
    uint8_t text[1024][16] = {};
    uint8_t length[1024] = {};
    constexpr ControlFields() {
        for (int i = 0; i < 1024; ++i) {
            const auto control = static_cast<uint8_t>(i & 0xFF);
            const bool version2 = (i & 0x100) != 0, command = (i & 0x200) != 0;
            uint8_t field[kControlFieldMost] = {};
            const uint8_t* end = storeControlField(field, control, kControls.entries[control], version2, command);
            length[i] = static_cast<uint8_t>(end - field);
            for (size_t k = 0; k < kControlFieldMost; ++k) text[i][k] = field[k];
        }
    }
};
static_assert(kControlFieldMost <= 16);
constexpr ControlFields kControlFields{};

uint8_t* storeTimeStamp(uint8_t* at, TickCounter& ticks, const uint8_t* work) {
    // The hour is the counter's as the frame is shown; minutes and seconds are
    // the record's own, so a frame stamped just before the hour turned shows
    // the new hour with the old minutes.
    at = storeTwoDigits(static_cast<uint8_t>(ticks.ticksSinceMidnight() >> 16), at);
    *at++ = ':';
    const uint32_t seconds = secondsIntoHour(readLittle16(work + record::kTickStamp));
    at = storeTwoDigits(static_cast<uint8_t>(seconds / 60), at);
    *at++ = ':';
    return storeTwoDigits(static_cast<uint8_t>(seconds % 60), at);
}

// The header line up to the control field, the longest: the time, "T ",
// nine callsigns with their separators and marks, " Port=", three digits
// and a blank, the control field, and room for the stores past the end.
constexpr size_t kHeaderMost = 8 + 2 + 9 * (1 + 9 + 1) + 6 + 3 + 1 + kControlFieldMost + 16;

}  // namespace

void printFrameLine(CharSink& sink, TickCounter& ticks, const MonitorSettings& settings, const uint8_t* work,
                    uint8_t digipeaters) {
    // The line is built here and goes to the sink in one run as `out` ends.
    LineBuffer out(sink);
    const uint8_t destinationSsid = work[record::kDestination + address::kSsid];
    const uint8_t sourceSsid = work[record::kSource + address::kSsid];
    const bool command = (destinationSsid & address::kTopBit) != 0;
    const bool version2 = ((destinationSsid ^ sourceSsid) & address::kTopBit) != 0;

    // Stored through one cursor into room taken once: every piece's length
    // is bounded, and the cursor stays in a register.
    uint8_t* at = out.space(kHeaderMost);
    at = storeTimeStamp(at, ticks, work);
    const uint8_t portByte = work[record::kPort];
    at[0] = (portByte & kPortSentBit) ? 'T' : 'R';
    at[1] = ' ';
    at = storeCallsign(work + record::kSource, at + 2);
    *at++ = '>';
    at = storeCallsign(work + record::kDestination, at);

    for (int k = 0; k < digipeaters; ++k) {
        const uint8_t* digipeater = work + record::kDigipeaters + address::kSize * k;
        *at++ = ',';
        at = storeCallsign(digipeater, at);
        *at = '*';
        at += (digipeater[address::kSsid] & address::kTopBit) != 0 ? 1 : 0;
    }
    // Kept signed: a length field smaller than the headers it must cover would
    // wrap here, and every use below treats such a frame as carrying nothing.
    const int adjustedLength = readLittle16(work + record::kLength) - address::kSize * digipeaters;

    at = storeLiteral(" Port=", at);
    at = storeDecimalByte(portByte & kPortNumberMask, at);
    *at++ = ' ';

    const int controlAt = record::kDigipeaters + address::kSize * digipeaters;
    const uint8_t control = work[controlAt];
    const ControlTable::Entry& kind = kControls.entries[control];
    const int field = ControlFields::index(control, version2, command);
    std::memcpy(at, kControlFields.text[field], sizeof kControlFields.text[field]);
    at += kControlFields.length[field];
    out.end(at);

    const uint16_t afterControl = static_cast<uint16_t>(controlAt + 1);
    if (kind.isFrmr) {
        for (int i = 0; i < 3; ++i) out.hexByte(work[afterControl + i]);
        out.put(kCR);
    } else if (kind.hasInfo) {
        const uint16_t infoStart = static_cast<uint16_t>(afterControl + 1);
        if (work[afterControl] == kNetRomPid) {
            decodeNetRom(out, settings, work, infoStart, adjustedLength);
        } else {
            // A length field below the headers shows an empty field rather than
            // 256 bytes of whatever the copy holds past the frame.
            const int count = adjustedLength < kHeaderBytes ? 0 : adjustedLength - kHeaderBytes;
            printInfoText(out, settings, work, infoStart, static_cast<uint16_t>(count));
        }
    } else {
        out.put(kCR);
    }
}

void printInfoText(LineBuffer& out, const MonitorSettings& settings, const uint8_t* work, uint16_t position,
                   uint16_t count) {
    out.put(':');
    if (count > kInfoTextLimit) count = kInfoTextLimit;
    // Text reaching past the work copy is cut at its end; the line-end rule
    // below then looks at the last byte the copy holds.
    const uint16_t available = position < kMonitorCopySize ? static_cast<uint16_t>(kMonitorCopySize - position) : 0;
    if (count > available) count = available;
    if (count == 0) {
        out.put(kCR);
        return;
    }
    if (settings.infoOnNewLine) out.put(kCR);
    const uint8_t* text = work + position;
    uint8_t* const to = storeShownText(text, count, out.space(size_t{count} + 16));
    out.end(to);
    if (text[count - 1] != kCR) out.put(kCR);
}

}  // namespace molt
