// Writing a monitored frame as AGW monitor text.
#include "switch/fronts/agw_server/agw_monitor_text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "switch/link/link_frame.h"

namespace kvx {
namespace {

using ax25::FrameKind;

// The control field's name; null for one the client could not rebuild.
const char* controlName(const ax25::ParsedFrame& f) {
    switch (f.kind) {
        case FrameKind::I: return "I";
        case FrameKind::RR: return "RR";
        case FrameKind::RNR: return "RNR";
        case FrameKind::REJ: return "REJ";
        case FrameKind::SABM: return "SABM";
        case FrameKind::DISC: return "DISC";
        case FrameKind::DM: return "DM";
        case FrameKind::UA: return "UA";
        case FrameKind::FRMR: return "FRMR";
        case FrameKind::UI: return "UI";
        case FrameKind::SREJ:
        case FrameKind::SABME:
        case FrameKind::XID:
        case FrameKind::Unknown: break;
    }
    // The whole byte less the poll/final bit: SREJ is named with N(R) 0 alone.
    switch (molt::ax25::withoutPollFinal(f.control)) {
        case static_cast<uint8_t>(ax25::Supervisory::SREJ): return "SREJ";
        case static_cast<uint8_t>(ax25::Unnumbered::SABME): return "SABME";
        case static_cast<uint8_t>(ax25::Unnumbered::XID): return "XID";
        case static_cast<uint8_t>(ax25::Unnumbered::TEST): return "TEST";
        default: return nullptr;
    }
}

// AGW clients take U for unproto information alone: the link frames
// (SABM, UA, DISC, DM, FRMR) come as S with the supervisory ones, as the
// servers the common clients were written against send them.
char kindLetter(const ax25::ParsedFrame& f, bool sent) {
    if (sent) return 'T';
    if (f.kind == FrameKind::I) return 'I';
    if (f.kind == FrameKind::UI) return 'U';
    return 'S';
}

class Text {
public:
    explicit Text(uint8_t (&out)[kAgwMonitorTextSize]) : out_(out) {}
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (n_ >= sizeof out_) return;
        va_list args;
        va_start(args, format);
        const int wrote = std::vsnprintf(reinterpret_cast<char*>(out_) + n_, sizeof out_ - n_, format, args);
        va_end(args);
        if (wrote > 0) n_ = std::min(sizeof out_, n_ + static_cast<size_t>(wrote));
    }
    void call(const Callsign& c) {
        char text[kCallsignTextSize];
        c.format(text);
        add("%s", text);
    }
    void bytes(const uint8_t* data, size_t length) {
        const size_t take = std::min(length, sizeof out_ - n_);
        std::memcpy(out_ + n_, data, take);
        n_ += take;
    }
    size_t size() const { return n_; }

private:
    uint8_t (&out_)[kAgwMonitorTextSize];
    size_t n_ = 0;
};

}  // namespace

AgwMonitorText agwMonitorText(const uint8_t* frame, size_t length, uint8_t radioPort, bool sent, const char* clock,
                              uint8_t (&out)[kAgwMonitorTextSize]) {
    AgwMonitorText result;
    ax25::ParsedFrame f;
    if (!ax25::parseFrame(frame, length, f)) return result;
    const char* name = controlName(f);
    if (name == nullptr) return result;
    const bool withInfo = f.hasPid && f.infoLength <= ax25::kMaxInfo;

    Text t(out);
    t.add(" %u:Fm ", radioPort);
    t.call(f.source);
    t.add(" To ");
    t.call(f.destination);
    for (int i = 0; i < f.digipeaterCount; ++i) {
        t.add(i == 0 ? " Via " : ",");
        t.call(f.digipeaters[i]);
        if (f.repeated[i]) t.add("*");
    }
    t.add(" <%s", name);
    if (f.kind == FrameKind::I) t.add(" S%u", f.ns);
    if (f.kind == FrameKind::I || molt::ax25::isSupervisory(f.control)) t.add(" R%u", f.nr);
    // As the software TNC that AGW programs are written against spells it:
    // an I frame's PID in C notation. Its UI frames carry both C bits and so
    // read PF; ours are commands and read P, which rebuilds them exactly.
    if (withInfo) t.add(f.kind == FrameKind::I ? " pid=0x%02X Len=%zu" : " pid=%02X Len=%zu", f.pid, f.infoLength);
    const bool destinationC = (frame[ax25::kAddressSize - 1] & ax25::kSsidTop) != 0;
    const bool sourceC = (frame[2 * ax25::kAddressSize - 1] & ax25::kSsidTop) != 0;
    const char* role = destinationC == sourceC ? "PF" : destinationC ? "P" : "F";
    t.add(" %s=%d >[%s]\r", role, f.pollFinal ? 1 : 0, clock);
    if (withInfo) {
        t.bytes(f.info, f.infoLength);
        t.add("\r");
    }
    // The text ends in a NUL, which clients that read it as a C string need.
    const uint8_t nul = 0;
    t.bytes(&nul, 1);
    result.kind = kindLetter(f, sent);
    result.length = t.size();
    return result;
}

}  // namespace kvx
