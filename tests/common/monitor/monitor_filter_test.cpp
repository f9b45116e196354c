// Which records the monitor step shows: monitor on, the kind of frame, the
// port mask, and the address-end search.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/common/monitor/monitor_fixture.h"

namespace molt::test {
namespace {

RecordBuilder frameWith(uint8_t control, uint8_t portByte = 1) {
    RecordBuilder frame;
    frame.control(control).port(portByte);
    if ((control & 0x01) != 0 && (control & ~0x10) != 0x03) frame.noPid();
    return frame;
}

TEST(MonitorFilter, ShowsOrHides) {
    struct Case {
        const char* name;
        std::function<void(MonitorSettings&)> settings;
        RecordBuilder frame;
        bool shown;
    };
    const auto keep = [](MonitorSettings&) {};
    const auto commandsOff = [](MonitorSettings& s) { s.monitorCommands = 0; };
    const auto mask = [](uint16_t m) { return [m](MonitorSettings& s) { s.monitorPortMask = m; }; };
    RecordBuilder sevenDigipeaters = frameWith(0x03);
    for (int i = 0; i < 7; ++i) sevenDigipeaters.via("D");
    RecordBuilder eightDigipeaters = sevenDigipeaters;
    eightDigipeaters.via("D");
    RecordBuilder noEnd = frameWith(0x03);
    noEnd.via("D").noAddressEnd();
    const Case cases[] = {
        {"monitor off", [](MonitorSettings& s) { s.monitorOn = 0; }, frameWith(0x03), false},
        {"I frame", keep, frameWith(0x00), true},
        {"I frame without showInfoFrames", [](MonitorSettings& s) { s.showInfoFrames = 0; }, frameWith(0x00), false},
        {"RR", keep, frameWith(0x01), true},
        {"commands off: RR", commandsOff, frameWith(0x01), false},
        {"commands off: REJ with poll", commandsOff, frameWith(0x19), false},
        {"commands off: UA", commandsOff, frameWith(0x63), false},
        {"commands off: SABM", commandsOff, frameWith(0x3F), false},
        {"commands off: UI", commandsOff, frameWith(0x03), true},
        {"commands off: UI with poll", commandsOff, frameWith(0x13), true},
        {"commands off: FRMR", commandsOff, frameWith(0x87), true},
        {"commands off: FRMR with final", commandsOff, frameWith(0x97), true},
        {"commands off: I", commandsOff, frameWith(0x00), true},
        {"sent on port 3, bit 2 set", mask(0x0004), frameWith(0x03, 0x83), true},
        {"port 3, bit 2 clear", mask(0xFFFB), frameWith(0x03, 0x03), false},
        {"mask 0 hides port 1", mask(0x0000), frameWith(0x03, 0x01), false},
        {"port 16 is bit 15", mask(0x8000), frameWith(0x03, 0x10), true},
        {"port 0 has no bit", keep, frameWith(0x03, 0x00), false},
        {"sent on port 0 has no bit", keep, frameWith(0x03, 0x80), false},
        {"port 17 has no bit", keep, frameWith(0x03, 0x11), false},
        {"port 127 has no bit", keep, frameWith(0x03, 0xFF), false},
        {"seven digipeaters", keep, sevenDigipeaters, true},
        {"eight digipeaters", keep, eightDigipeaters, false},
        {"no address end", keep, noEnd, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorFixture m;
        c.settings(m.settings);
        EXPECT_EQ(!m.show(c.frame).empty(), c.shown);
    }
}

// The frames of the operator's own link (N0CALL linked to W1BBS-1 on port
// 2), left out when the station asks: both ways, either flag of the SSID,
// through digipeaters; any other pair, port or SSID is shown, and so is
// everything while the link's frames are shown or no link is up.
TEST(MonitorFilter, OwnLinkLeftOutOnlyWhereAsked) {
    struct Case {
        const char* name;
        uint8_t shownSetting;
        uint8_t linkPort;  // 0: no link
        RecordBuilder frame;
        bool shown;
    };
    const auto frame = [](const char* from, uint8_t fromSsid, const char* to, uint8_t toSsid, uint8_t portByte) {
        RecordBuilder b = frameWith(0x00, portByte);
        b.from(from, fromSsid).to(to, toSsid);
        return b;
    };
    RecordBuilder viaDigipeater = frame("W1BBS", 1, "N0CALL", 0, 2);
    viaDigipeater.via("RELAY", 0, true);
    RecordBuilder responseBits = frame("N0CALL", 0, "W1BBS", 1, 0x82);
    responseBits.from("N0CALL", 0, true).to("W1BBS", 1, false);
    const Case cases[] = {
        {"received from the far end", 0, 2, frame("W1BBS", 1, "N0CALL", 0, 2), false},
        {"sent to the far end", 0, 2, frame("N0CALL", 0, "W1BBS", 1, 0x82), false},
        {"sent with the C/R bits of a response", 0, 2, responseBits, false},
        {"through a digipeater", 0, 2, viaDigipeater, false},
        {"the far end to another station", 0, 2, frame("W1BBS", 1, "K1ABC", 0, 2), true},
        {"another station to us", 0, 2, frame("K1ABC", 0, "N0CALL", 0, 2), true},
        {"the far call with another SSID", 0, 2, frame("W1BBS", 2, "N0CALL", 0, 2), true},
        {"the same pair on another port", 0, 2, frame("W1BBS", 1, "N0CALL", 0, 1), true},
        {"no link up", 0, 0, frame("W1BBS", 1, "N0CALL", 0, 2), true},
        {"own link shown (the default)", 1, 2, frame("W1BBS", 1, "N0CALL", 0, 2), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorFixture m;
        OwnLink& link = m.settings.ownLink;
        link.shown = c.shownSetting;
        link.port = c.linkPort;
        std::memcpy(link.station.text, "N0CALL", 6);
        link.station.length = 6;
        std::memcpy(link.far.text, "W1BBS-1", 7);
        link.far.length = 7;
        EXPECT_EQ(!m.show(c.frame).empty(), c.shown);
    }
}

TEST(MonitorFilter, DestinationExtensionBitDoesNotEndTheAddresses) {
    MonitorFixture m;
    Record record = RecordBuilder().noAddressEnd().record();
    record[record::kDestination + address::kSsid] |= address::kExtensionBit;
    EXPECT_EQ(m.show(record), "");
}

TEST(MonitorFilter, DecodesTheWorkCopyNotTheFetchBuffer) {
    // The decoders read a copy taken at the start of the step: a sink that
    // scribbles over the fetch buffer while the line is written changes nothing.
    struct ScribblingSink : CharSink {
        void emitChar(uint8_t c) override {
            text += static_cast<char>(c);
            if (fetch) std::fill(fetch, fetch + kMonitorFetchSize, uint8_t{0x7E});
        }
        uint8_t* fetch = nullptr;
        std::string text;
    } sink;
    MemoryClock clock;
    MonitorSettings settings;
    settings.monitorOn = 1;
    Monitor monitor(sink, clock, settings);
    Record record = RecordBuilder().info("Hello").record();
    sink.fetch = record.data();
    monitor.monitorStep(record.data());
    EXPECT_EQ(sink.text, "00:00:00R N0CALL>CQ Port=1 <UI C>:\rHello\r");
}

}  // namespace
}  // namespace molt::test
