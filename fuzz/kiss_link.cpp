// Any byte stream from a KISS TNC through the KISS bridge: the decoder takes
// it in pieces of any size, and each data frame goes through the AX.25
// frame parser into one data link, as if addressed to it. KISS frames with
// another command stand for what the operator does (1 connect, 2 send the
// frame's bytes, 3 disconnect, 4 release, 5 busy or not), and the high
// nibble of every command byte moves the clock on by quarter seconds before
// the link's timers run. The first input byte sets the piece size and the
// window.
//
// Checked besides memory safety: a frame handed on fits a monitor record;
// every frame the link sends parses back, comes from this station to the
// far one and carries at most PACLEN bytes; received information is handed
// on only while the link is up, never more than a frame holds; no more than
// the window is outstanding; and after the timers have run, none is left
// due, so the owner's loop never spins. Bit 6 of the first byte has the
// link speak v2.2 (SABME, modulo 128, SREJ, XID), as the frames fed to it
// may then be.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "switch/link/link.h"
#include "common/kiss/kiss_codec.h"

namespace {

using namespace kvx::ax25;

void check(bool holds) {
    if (!holds) std::abort();
}

constexpr uint64_t kQuarterSecondMs = 250;

struct Station : kvx::kiss::FrameHandler, LinkSink {
    explicit Station(const LinkSettings& s) : settings(s), link(*this, settings) {
        kvx::parseCallsign("N0CALL", address.local);
        kvx::parseCallsign("W1BBS", address.remote);
        link.setAddress(address);
    }

    void kissFrame(uint8_t command, const uint8_t* data, size_t length) override {
        check(length <= kvx::kiss::Decoder::kMaxFrame);
        now += (command >> 4) * kQuarterSecondMs;
        switch (command & 0x0F) {
            case 0: {
                ParsedFrame f;
                if (!parseFrame(data, length, f)) break;
                check(f.digipeaterCount >= 0 && f.digipeaterCount <= kMaxPath);
                check(f.info == nullptr || (f.info >= data && f.info + f.infoLength <= data + length));
                f.destination = address.local;
                f.source = address.remote;
                f.digipeaterCount = 0;
                link.receive(f, now);
                break;
            }
            case 1: link.connect(now); break;
            case 2: check(link.send(data, length, now) <= length); break;
            case 3: link.disconnect(now); break;
            case 4: link.release(now); break;
            case 5: link.setOwnBusy(length % 2 == 1, now); break;
            default: break;
        }
        link.tick(now);
        check(link.nextDeadline() > now);
        check(link.outstanding() <= std::max(settings.window, settings.extendedWindow));
        check(link.outstanding() <= (link.extended() ? kMaxWindow : 7));
        check(link.queued() <= Link::kQueueSize + 8 * kMaxInfo);
    }

    void linkTransmit(Link&, const uint8_t* frame, size_t length) override {
        check(length <= kMaxLinkFrame);
        ParsedFrame f;
        check(parseFrame(frame, length, f));
        if (link.extended()) check(readExtended(f));
        check(f.source == address.local && f.destination == address.remote && f.digipeaterCount == 0);
        if (f.kind == FrameKind::I) check(f.infoLength <= settings.paclen);
    }
    void linkReceived(Link&, const uint8_t*, size_t length) override {
        check(link.up());
        check(length >= 1 && length <= kMaxInfo);
    }
    void linkEvent(Link&, kvx::LinkEvent) override {}

    LinkSettings settings;
    LinkAddress address;
    Link link;
    uint64_t now = 1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t piece = (data[0] & 0x0F) == 0 ? 4096 : (data[0] & 0x0F);
    LinkSettings settings;
    settings.window = 1 + (data[0] >> 4) % 7;
    settings.paclen = (data[0] & 0x80) ? 32 : 128;
    settings.version22 = (data[0] & 0x40) != 0;
    settings.extendedWindow = std::min(kMaxWindow, 1 + (data[0] >> 4) * 9);
    ++data;
    --size;
    auto station = std::make_unique<Station>(settings);
    auto decoder = std::make_unique<kvx::kiss::Decoder>();
    while (size > 0) {
        const size_t count = size < piece ? size : piece;
        const uint64_t before = decoder->counts().frames;
        decoder->feed(data, count, *station);
        check(decoder->counts().frames >= before);
        data += count;
        size -= count;
    }
    return 0;
}
