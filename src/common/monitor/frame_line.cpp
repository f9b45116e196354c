// One decoded line per accepted frame: the AX.25 header as the operator reads
// it, then whatever the frame carries.
#include "common/monitor/frame_line.h"

#include "common/ax25/ax25_vocabulary.h"
#include "common/format/byte_words.h"
#include "common/format/format.h"
#include "common/format/line_buffer.h"
#include "common/monitor/monitor_record.h"
#include "common/monitor/netrom.h"

namespace molt {

namespace {

constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;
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
ControlKind classifyControl(uint8_t value) {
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

void printTimeStamp(LineBuffer& out, TickCounter& ticks, const uint8_t* work) {
    // The hour is the counter's as the frame is shown; minutes and seconds are
    // the record's own, so a frame stamped just before the hour turned shows
    // the new hour with the old minutes.
    out.twoDigits(static_cast<uint8_t>(ticks.ticksSinceMidnight() >> 16));
    out.put(':');
    const uint32_t seconds = secondsIntoHour(readLittle16(work + record::kTickStamp));
    out.twoDigits(static_cast<uint8_t>(seconds / 60));
    out.put(':');
    out.twoDigits(static_cast<uint8_t>(seconds % 60));
}

}  // namespace

void printFrameLine(CharSink& sink, TickCounter& ticks, const MonitorSettings& settings, const uint8_t* work,
                    uint8_t digipeaters) {
    // The line is built here and goes to the sink in one run as `out` ends.
    LineBuffer out(sink);
    const uint8_t destinationSsid = work[record::kDestination + address::kSsid];
    const uint8_t sourceSsid = work[record::kSource + address::kSsid];
    const bool command = (destinationSsid & address::kTopBit) != 0;
    const bool version2 = ((destinationSsid ^ sourceSsid) & address::kTopBit) != 0;
    const uint8_t crLetter = command ? 'C' : 'R';

    printTimeStamp(out, ticks, work);
    const uint8_t portByte = work[record::kPort];
    out.put((portByte & kPortSentBit) ? 'T' : 'R');
    out.put(' ');
    out.callsign(work + record::kSource);
    out.put('>');
    out.callsign(work + record::kDestination);

    // Kept signed: a length field smaller than the headers it must cover would
    // wrap here, and every use below treats such a frame as carrying nothing.
    int adjustedLength = readLittle16(work + record::kLength);
    for (int k = 0; k < digipeaters; ++k) {
        const uint8_t* digipeater = work + record::kDigipeaters + address::kSize * k;
        out.put(',');
        out.callsign(digipeater);
        if (digipeater[address::kSsid] & address::kTopBit) out.put('*');
        adjustedLength -= address::kSize;
    }

    out.put(" Port=");
    out.decimalByte(portByte & kPortNumberMask);
    out.put(' ');

    const int controlAt = record::kDigipeaters + address::kSize * digipeaters;
    const uint8_t control = work[controlAt];
    const ControlKind kind = classifyControl(ax25::withoutPollFinal(control));
    out.put('<');
    out.putString(kind.mnemonic);
    if (version2) {
        out.put(' ');
        out.put(crLetter);
        if (ax25::hasPollFinal(control)) {
            out.put(' ');
            out.put(command ? 'P' : 'F');
        }
    }
    if (kind.showSendSeq) {
        out.put(" S");
        out.sequenceDigit(ax25::sendSequence(control));
    }
    if (kind.showReceiveSeq) {
        out.put(" R");
        out.sequenceDigit(ax25::receiveSequence(control));
    }
    out.put('>');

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
    // Shown bytes go out in runs, broken by the control bytes that are dropped.
    const uint8_t* text = work + position;
    uint16_t runStart = 0;
    for (uint16_t i = 0; i < count; ++i) {
        // Eight at a time past text without a control byte: most of it.
        while (count - i >= 8 && !words::anyBelow(words::load(text + i), 0x20)) i = static_cast<uint16_t>(i + 8);
        if (i == count) break;
        const uint8_t c = text[i];
        if (c >= 0x20 || c == kLF || c == kCR) continue;
        if (i > runStart) out.put(text + runStart, static_cast<size_t>(i - runStart));
        runStart = static_cast<uint16_t>(i + 1);
    }
    if (count > runStart) out.put(text + runStart, static_cast<size_t>(count - runStart));
    if (text[count - 1] != kCR) out.put(kCR);
}

}  // namespace molt
