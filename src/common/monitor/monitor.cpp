// The monitor step: takes one fetched record into the work copy and decides,
// before any text is written, whether its frame is shown.
#include "common/monitor/monitor.h"

#include <cstring>

#include "common/ax25/ax25_vocabulary.h"
#include "common/monitor/frame_line.h"

namespace molt {

void Monitor::monitorStep(const uint8_t* fetchBuffer) {
    // A record fetched while monitoring is off is dropped, never shown later.
    if (!settings_.monitorOn) return;
    std::memcpy(work_, fetchBuffer, kMonitorCopySize);
    stepOverWorkCopy();
}

void Monitor::stepOverWorkCopy() {
    if (!settings_.monitorOn) return;
    const int digipeaters = findAddressEnd();
    if (digipeaters < 0) return;
    if (!passesKindFilter(work_[record::kDigipeaters + address::kSize * digipeaters])) return;
    if (!passesPortFilter(work_[record::kPort])) return;
    if (!passesOwnLinkFilter()) return;
    printFrameLine(out_, ticks_, settings_, work_, static_cast<uint8_t>(digipeaters));
}

int Monitor::findAddressEnd() const {
    return monitorDigipeaterCount(work_ + record::kFrame, kMonitorCopySize - record::kFrame);
}

namespace {

// Which setting shows a frame of each control byte: I frames by their own,
// UI and FRMR always, every other kind with the commands. Looked up, as
// the kind varies from frame to frame.
enum KindRule : uint8_t { kByInfoSetting = 0, kAlways = 1, kByCommandSetting = 2 };
struct KindRules {
    uint8_t rule[256] = {};
    constexpr KindRules() {
        for (int c = 0; c < 256; ++c) {
            const auto control = static_cast<uint8_t>(c);
            if (ax25::isInformation(control))
                rule[c] = kByInfoSetting;
            else if (ax25::is(control, ax25::Unnumbered::UI) || ax25::is(control, ax25::Unnumbered::FRMR))
                rule[c] = kAlways;
            else
                rule[c] = kByCommandSetting;
        }
    }
};
constexpr KindRules kKindRules{};

}  // namespace

bool Monitor::passesKindFilter(uint8_t control) const {
    const unsigned shownRules = 1u << kAlways | (settings_.showInfoFrames != 0 ? 1u << kByInfoSetting : 0u) |
                                (settings_.monitorCommands != 0 ? 1u << kByCommandSetting : 0u);
    return ((shownRules >> kKindRules.rule[control]) & 1u) != 0;
}

bool Monitor::passesPortFilter(uint8_t portByte) const {
    // Ports 0 and 17 to 127 have no bit in the mask and are hidden; the shift
    // below therefore only ever sees 0 to 15.
    const uint8_t port = portByte & kPortNumberMask;
    if (!portHasMaskBit(port)) return false;
    return ((settings_.monitorPortMask >> (port - 1)) & 1) != 0;
}

bool Monitor::passesOwnLinkFilter() const {
    const OwnLink& link = settings_.ownLink;
    if (link.shown != 0 || link.port == 0 || link.station.length == 0 || link.far.length == 0) return true;
    if ((work_[record::kPort] & kPortNumberMask) != link.port) return true;
    // Compared as written, so that the SSID's flag bits (C/R, H) play no part.
    CallsignText source, destination;
    formatCallsign(work_ + record::kSource, source);
    formatCallsign(work_ + record::kDestination, destination);
    auto same = [](const CallsignText& a, const CallsignText& b) {
        return a.length == b.length && std::memcmp(a.text, b.text, a.length) == 0;
    };
    const bool ours = (same(source, link.station) && same(destination, link.far)) ||
                      (same(source, link.far) && same(destination, link.station));
    return !ours;
}

}  // namespace molt
