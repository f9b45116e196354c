// The node command interpreter over a radio that records what it is asked.
#include "switch/node/node_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "switch/node/heard_list.h"
#include "switch/node/link_messages.h"

namespace kvx {
namespace {

std::string text(const Callsign& c) {
    char t[kCallsignTextSize];
    c.format(t);
    return t;
}

Callsign call(const char* s) {
    Callsign c;
    EXPECT_TRUE(parseCallsign(s, c)) << s;
    return c;
}

// Radio ports 1 and 3 (no 2), two stations heard, and a log of every request.
class RecordingRadio : public NodeRadio, public NodeOutput {
public:
    int listPorts(PortListing* out, int max) override {
        const PortListing ports[2] = {{1, "144.950 MHz"}, {3, "HF 300 bd"}};
        int n = 0;
        for (; n < 2 && n < max; ++n) out[n] = ports[n];
        return n;
    }
    int listHeard(uint8_t port, HeardStation* out, int max) override {
        log += "heard " + std::to_string(port) + ";";
        const HeardStation all[2] = {{call("K1ABC-7"), 1, 65, 12, {}, {}, 0}, {call("W3HF"), 3, 3725, 1, {}, {}, 0}};
        int n = 0;
        for (const HeardStation& h : all)
            if ((port == 0 || h.port == port) && n < max) out[n++] = h;
        return n;
    }
    ConnectOutcome connect(const ConnectRequest& r) override {
        log += "connect " + std::to_string(r.port) + " " + text(r.station);
        for (int i = 0; i < r.digipeaterCount; ++i) log += (i == 0 ? " via " : ",") + text(r.digipeaters[i]);
        log += ";";
        return outcome;
    }
    bool disconnect() override {
        log += "disconnect;";
        return linked;
    }
    bool sendUnproto(uint8_t port, const Callsign& to, std::string_view t) override {
        log += "unproto " + std::to_string(port) + " " + text(to) + " [" + std::string(t) + "];";
        return true;
    }
    void nodeText(std::string_view t) override { replies += t; }

    ConnectOutcome outcome = ConnectOutcome::Started;
    bool linked = false;
    std::string log, replies;
};

TEST(NodeCommands, AnswersEachCommandLikeANode) {
    struct Case {
        const char* line;
        const char* replies;
        const char* requests;
    };
    const Case cases[] = {
        {"C W1BBS", "", "connect 1 W1BBS;"},
        {"c w1bbs-1", "", "connect 1 W1BBS-1;"},
        {"connect 3 W3HF", "", "connect 3 W3HF;"},
        {"Conn W1BBS VIA W1HIL,W1DIG-2", "", "connect 1 W1BBS via W1HIL,W1DIG-2;"},
        {"C W1BBS v W1HIL W1DIG", "", "connect 1 W1BBS via W1HIL,W1DIG;"},
        {"C 2 W1BBS", "No such port 2\r", ""},
        {"C", "Usage: C [port] callsign [VIA digi,...]\r", ""},
        {"C W1BBS VIA", "Usage: C [port] callsign [VIA digi,...]\r", ""},
        {"C W1BB$", "Invalid callsign W1BB$\r", ""},
        {"C W1BBS VIA A1,A2,A3,A4,A5,A6,A7,A8", "At most 7 digipeaters\r", ""},
        {"connectx W1BBS", "Unknown command connectx, H for help\r", ""},
        {"D", "Not connected\r", "disconnect;"},
        {"bye", "Not connected\r", "disconnect;"},
        {"P", "Radio ports:\r  1  144.950 MHz\r  3  HF 300 bd\r", ""},
        {"mh", "Heard on all ports:\rK1ABC-7   port 1  00:01:05 ago  12 frames\rW3HF      port 3  01:02:05 ago  1 frame\r",
         "heard 0;"},
        {"MHEARD 3", "Heard on port 3:\rW3HF      port 3  01:02:05 ago  1 frame\r", "heard 3;"},
        {"MH 2", "No such port 2\r", ""},
        {"MH x", "Usage: MH [port]\r", ""},
        {"U hello all", "Sent to CQ on port 1\r", "unproto 1 CQ [hello all];"},
        {"unproto 3  QRV  now", "Sent to CQ on port 3\r", "unproto 3 CQ [QRV  now];"},
        {"U", "Usage: U [port] text\r", ""},
        {"?", "", ""},  // checked below: the help text
        {"XYZZY", "Unknown command XYZZY, H for help\r", ""},
        {"", "", ""},
        {"   ", "", ""},
    };
    for (const Case& c : cases) {
        RecordingRadio radio;
        NodeCommands node(radio, radio, call("N0CALL"));
        node.execute(c.line);
        if (std::string(c.line) == "?") {
            EXPECT_NE(radio.replies.find("C [port] call [VIA digi,...]  connect\r"), std::string::npos);
            EXPECT_EQ(radio.replies.back(), '\r');
            continue;
        }
        EXPECT_EQ(radio.replies, c.replies) << '"' << c.line << '"';
        EXPECT_EQ(radio.log, c.requests) << '"' << c.line << '"';
    }
}

TEST(NodeCommands, ReportsWhatTheRadioRefuses) {
    struct Case {
        ConnectOutcome outcome;
        const char* reply;
    };
    const Case cases[] = {
        {ConnectOutcome::Started, ""},
        {ConnectOutcome::LinkInUse, "Link in use, D ends it\r"},
        {ConnectOutcome::Failed, "Cannot connect now\r"},
        {ConnectOutcome::NoSuchPort, "No such port 1\r"},
        {ConnectOutcome::StationInUse, "*** Already connected to W1BBS on another host port: end that link first\r"},
    };
    for (const Case& c : cases) {
        RecordingRadio radio;
        radio.outcome = c.outcome;
        NodeCommands node(radio, radio, call("N0CALL"));
        node.execute("C W1BBS");
        EXPECT_EQ(radio.replies, c.reply);
    }
    RecordingRadio radio;
    radio.linked = true;
    NodeCommands node(radio, radio, call("N0CALL"));
    node.execute("D");
    EXPECT_EQ(radio.replies, "");  // the backend itself reports the end of the link
}

TEST(NodeCommands, TakesLinesEndedByCarriageReturnAcrossSends) {
    RecordingRadio radio;
    NodeCommands node(radio, radio, call("N0CALL"));
    const std::string first = "C W1B", second = "BS\r\nP";
    node.receive(reinterpret_cast<const uint8_t*>(first.data()), first.size());
    EXPECT_EQ(radio.log, "");
    node.receive(reinterpret_cast<const uint8_t*>(second.data()), second.size());
    EXPECT_EQ(radio.log, "connect 1 W1BBS;");
    EXPECT_EQ(radio.replies, "");  // P has no CR yet

    const std::string tooLong(kNodeLineMax + 5, 'A');
    node.reset();
    node.receive(reinterpret_cast<const uint8_t*>(tooLong.data()), tooLong.size());
    node.receive(reinterpret_cast<const uint8_t*>("\r"), 1);
    EXPECT_EQ(radio.replies, "Line too long\r");
}

TEST(NodeCommands, GreetsAndWritesLinkEventsInOneVoice) {
    RecordingRadio radio;
    NodeCommands node(radio, radio, call("N0CALL-2"));
    node.greet();
    writeLinkEvent(radio, LinkEvent::Connected, call("W1BBS"));
    writeLinkEvent(radio, LinkEvent::Busy, call("W1BBS"));
    writeLinkEvent(radio, LinkEvent::Failure, call("W9XYZ-15"));
    writeLinkEvent(radio, LinkEvent::Disconnected, call("W1BBS"));
    EXPECT_EQ(radio.replies,
              "KVX switch N0CALL-2 - H for help\r*** CONNECTED to W1BBS\r*** BUSY from W1BBS\r"
              "*** Failure with W9XYZ-15\r*** DISCONNECTED from W1BBS\r");
}

TEST(HeardList, KeepsTheNewestFirstAndMakesRoomByAge) {
    HeardList heard;  // times in milliseconds
    heard.note(call("K1ABC"), 1, 1000);
    heard.note(call("W3HF"), 3, 2000);
    heard.note(call("K1ABC"), 1, 3000);
    heard.note(call("K1ABC"), 2, 1500);  // another port: another entry
    HeardStation out[40];
    ASSERT_EQ(heard.list(0, 3000 + 10999, out, 40), 3);
    EXPECT_EQ(text(out[0].callsign), "K1ABC");
    EXPECT_EQ(out[0].port, 1);
    EXPECT_EQ(out[0].frames, 2u);
    EXPECT_EQ(out[0].secondsAgo, 10u);
    EXPECT_EQ(text(out[1].callsign), "W3HF");
    EXPECT_EQ(out[1].secondsAgo, 11u);
    EXPECT_EQ(heard.list(2, 3000, out, 40), 1);

    for (int i = 0; i < HeardList::kCapacity; ++i) {
        Callsign c = call("N1AAA");
        c.ssid = static_cast<uint8_t>(i % 16);
        c.base[4] = static_cast<char>('A' + i / 16);
        heard.note(c, 1, 10000 + static_cast<uint64_t>(i));
    }
    EXPECT_EQ(heard.list(0, 20000, out, 40), HeardList::kCapacity);
    for (int i = 0; i < HeardList::kCapacity; ++i) EXPECT_GE(out[i].port, 1);
    EXPECT_EQ(heard.list(3, 20000, out, 40), 0);  // W3HF, the oldest, made room
}

}  // namespace
}  // namespace kvx
