// The socket's codec: every kind comes back as it went, every prefix of a
// message waits for more, and every way a message can be wrong ends the
// stream with a reason.
#include "switch/fronts/resident/wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kvx::wire {
namespace {

std::vector<uint8_t> encoded(const Message& m) {
    std::vector<uint8_t> out(kMaxMessage);
    out.resize(encode(m, out.data(), out.size()));
    return out;
}

Message withBytes(Kind kind, const std::string& text) {
    Message m;
    m.kind = kind;
    std::memcpy(m.bytes, text.data(), text.size());
    m.length = static_cast<uint16_t>(text.size());
    return m;
}

struct RoundTrip {
    const char* name;
    Message message;
    Reader reader;
};

std::vector<RoundTrip> roundTrips() {
    std::vector<RoundTrip> cases;
    cases.push_back({"hello", hello(7, "moltterm"), Reader::Switch});
    cases.push_back({"hello coming back", hello(7, "moltterm", 0xCAFE0001, 0x80004000, 0x7FFFFF00), Reader::Switch});
    Message taken;
    taken.kind = Kind::Taken;
    taken.count = 350;
    cases.push_back({"taken", taken, Reader::Switch});
    Message flags;
    flags.kind = Kind::SetPortFlags;
    flags.dx = 2;
    flags.cx = 0x0080;
    cases.push_back({"set port flags", flags, Reader::Switch});
    std::string data(kMaxData, 'x');
    data[0] = static_cast<char>(0xAA);
    data[1] = static_cast<char>(0xAA);
    cases.push_back({"send data, longest", withBytes(Kind::SendData, data), Reader::Switch});
    Message session;
    session.kind = Kind::SessionRequest;
    session.dx = 2;
    cases.push_back({"session request", session, Reader::Switch});
    Message ack;
    ack.kind = Kind::AckState;
    cases.push_back({"ack state", ack, Reader::Switch});
    Message f4;
    f4.kind = Kind::F4Request;
    f4.dx = 0xBEEF;
    cases.push_back({"f4 request", f4, Reader::Switch});
    Message welcome;
    welcome.kind = Kind::Welcome;
    std::memcpy(welcome.signature, "ZELKA", 5);
    welcome.interrupt = 0x7F;
    welcome.port = 64;
    welcome.session = 0x89ABCDEF;
    cases.push_back({"welcome", welcome, Reader::Program});
    cases.push_back({"refused", text(Kind::Refused, "host port 1 is in use"), Reader::Program});
    Message done;
    done.kind = Kind::PortFlagsDone;
    done.result = 0x5A;
    cases.push_back({"port flags done", done, Reader::Program});
    cases.push_back({"data", withBytes(Kind::Data, "hello\r"), Reader::Program});
    Message state;
    state.kind = Kind::State;
    state.changed = true;
    state.linkCx = 0x1234;
    state.info = {0x0201, 0x0003, 0x0004, 0x0005};
    std::memcpy(state.callsign, "W1BBS-12  ", 10);
    cases.push_back({"state", state, Reader::Program});
    Message record;
    record.kind = Kind::Monitor;
    record.fetched = 21;
    for (int i = 0; i < molt::kMonitorFetchSize; ++i) record.bytes[i] = static_cast<uint8_t>(i * 7);
    record.length = molt::kMonitorFetchSize;
    cases.push_back({"monitor record", record, Reader::Program});
    Message losses;
    losses.kind = Kind::Losses;
    losses.losses = {0x01020304, 0xA0B0C0D0};
    cases.push_back({"losses", losses, Reader::Program});
    cases.push_back({"empty status line", text(Kind::StatusLine, ""), Reader::Program});
    Message end;
    end.kind = Kind::StatusEnd;
    cases.push_back({"status end", end, Reader::Program});
    return cases;
}

void expectSame(const Message& a, const Message& b) {
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.port, b.port);
    EXPECT_EQ(a.session, b.session);
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(a.told, b.told);
    EXPECT_EQ(a.interrupt, b.interrupt);
    EXPECT_EQ(0, std::memcmp(a.signature, b.signature, sizeof a.signature));
    EXPECT_EQ(a.result, b.result);
    EXPECT_EQ(a.dx, b.dx);
    EXPECT_EQ(a.cx, b.cx);
    EXPECT_EQ(a.changed, b.changed);
    EXPECT_EQ(a.linkCx, b.linkCx);
    EXPECT_EQ(a.info.ax, b.info.ax);
    EXPECT_EQ(a.info.bx, b.info.bx);
    EXPECT_EQ(a.info.cx, b.info.cx);
    EXPECT_EQ(a.info.dx, b.info.dx);
    EXPECT_EQ(0, std::memcmp(a.callsign, b.callsign, sizeof a.callsign));
    EXPECT_EQ(a.fetched, b.fetched);
    EXPECT_EQ(a.losses.monitorRecords, b.losses.monitorRecords);
    EXPECT_EQ(a.losses.receivedBytes, b.losses.receivedBytes);
    ASSERT_EQ(a.length, b.length);
    EXPECT_EQ(0, std::memcmp(a.bytes, b.bytes, a.length));
}

TEST(Wire, EveryKindComesBackAsItWent) {
    for (const RoundTrip& c : roundTrips()) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = encoded(c.message);
        ASSERT_GE(bytes.size(), kHeaderSize);
        ASSERT_LE(bytes.size(), kMaxMessage);
        Message back;
        size_t used = 0;
        const char* why = nullptr;
        ASSERT_EQ(decode(c.reader, bytes.data(), bytes.size(), back, used, why), Decoded::Message) << why;
        EXPECT_EQ(used, bytes.size());
        expectSame(c.message, back);
    }
}

TEST(Wire, EveryPrefixOfAMessageWaitsForMore) {
    for (const RoundTrip& c : roundTrips()) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = encoded(c.message);
        for (size_t n = 0; n < bytes.size(); ++n) {
            Message back;
            size_t used = 0;
            const char* why = nullptr;
            EXPECT_EQ(decode(c.reader, bytes.data(), n, back, used, why), Decoded::NeedMore) << n << " bytes";
        }
    }
}

TEST(Wire, MessagesBackToBackAreReadOneAtATime) {
    std::vector<uint8_t> stream = encoded(withBytes(Kind::Data, "one"));
    const std::vector<uint8_t> second = encoded(withBytes(Kind::Data, "two"));
    stream.insert(stream.end(), second.begin(), second.end());
    Message m;
    size_t used = 0;
    const char* why = nullptr;
    ASSERT_EQ(decode(Reader::Program, stream.data(), stream.size(), m, used, why), Decoded::Message);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m.bytes), m.length), "one");
    ASSERT_EQ(decode(Reader::Program, stream.data() + used, stream.size() - used, m, used, why), Decoded::Message);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m.bytes), m.length), "two");
}

std::vector<uint8_t> raw(size_t total, uint8_t version, uint8_t kind, std::vector<uint8_t> body) {
    // The header goes in front of the body, not the body after a header:
    // g++ 12 misreads the growth of a four-byte vector as an overflow.
    const uint8_t header[] = {static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8), version, kind};
    body.insert(body.begin(), header, header + sizeof header);
    return body;
}
std::vector<uint8_t> sized(uint8_t kind, const std::vector<uint8_t>& body) {
    return raw(body.size() + kHeaderSize, kVersion, kind, body);
}

TEST(Wire, EveryMalformedMessageEndsTheStreamWithItsReason) {
    struct Case {
        const char* name;
        Reader reader;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    const std::vector<uint8_t> state(21, 0);
    std::vector<uint8_t> badState = state;
    badState[0] = 2;
    std::vector<uint8_t> monitorNoCount(2 + molt::kMonitorFetchSize, 0);
    const Case cases[] = {
        {"length below the header", Reader::Switch, raw(3, kVersion, 5, {}), "shorter than its header"},
        {"length below the header, seen early", Reader::Switch, {2, 0}, "shorter than its header"},
        {"oversize", Reader::Switch, raw(kMaxMessage + 1, kVersion, 3, {}), "longer than the largest"},
        {"oversize, seen from the length alone", Reader::Program, {0xFF, 0xFF}, "longer than the largest"},
        {"another version", Reader::Switch, raw(4, kVersion + 1, 5, {}), "version"},
        {"version 0", Reader::Switch, raw(4, 0, 5, {}), "version"},
        {"unknown kind", Reader::Switch, sized(9, {}), "unknown message kind"},
        {"kind 0", Reader::Program, sized(0, {}), "unknown message kind"},
        {"the switch's kind sent to the switch", Reader::Switch, sized(67, {'x'}), "other side"},
        {"a program's kind sent to a program", Reader::Program, sized(3, {'x'}), "other side"},
        {"set port flags short", Reader::Switch, sized(2, {1, 0, 0}), "body size"},
        {"set port flags long", Reader::Switch, sized(2, {1, 0, 0, 0, 0}), "body size"},
        {"ack state with a body", Reader::Switch, sized(5, {0}), "body size"},
        {"send data empty", Reader::Switch, sized(3, {}), "body size"},
        {"send data over a delivery", Reader::Switch, sized(3, std::vector<uint8_t>(kMaxData + 1, 'x')), "body size"},
        {"hello without a port", Reader::Switch, sized(1, {}), "body size"},
        {"hello of version 1's size", Reader::Switch, sized(1, {1, 'a'}), "body size"},
        {"hello with a long id", Reader::Switch, sized(1, std::vector<uint8_t>(kMaxProgramId + 14, 'a')), "body size"},
        {"hello for port 65", Reader::Switch, sized(1, {65, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a'}), "host port out of range"},
        {"hello with a control byte in the id", Reader::Switch, sized(1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a', 0x1B}),
         "not printable"},
        {"taken nothing", Reader::Switch, sized(8, {0, 0, 0, 0}), "taken count"},
        {"taken beyond any bound", Reader::Switch, sized(8, {0, 0, 1, 0}), "taken count"},
        {"taken short", Reader::Switch, sized(8, {1, 0}), "body size"},
        {"welcome for port 65", Reader::Program, sized(64, {'Z', 'E', 'L', 'K', 'A', 0x7F, 65, 0, 0, 0, 0}),
         "out of range"},
        {"welcome of version 1's size", Reader::Program, sized(64, {'Z', 'E', 'L', 'K', 'A', 0x7F, 1}), "body size"},
        {"refused with an escape", Reader::Program, sized(65, {'n', 0x1B, '['}), "not printable"},
        {"refused empty", Reader::Program, sized(65, {}), "body size"},
        {"status line with a high byte", Reader::Program, sized(71, {0xC8}), "not printable"},
        {"state flag 2", Reader::Program, sized(68, badState), "not 0 or 1"},
        {"state short", Reader::Program, sized(68, std::vector<uint8_t>(20, 0)), "body size"},
        {"monitor record without a count", Reader::Program, sized(69, monitorNoCount), "without a count"},
        {"monitor record short", Reader::Program, sized(69, std::vector<uint8_t>(100, 1)), "body size"},
        {"losses short", Reader::Program, sized(70, {1, 2, 3}), "body size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Message m;
        size_t used = 0;
        const char* why = nullptr;
        ASSERT_EQ(decode(c.reader, c.bytes.data(), c.bytes.size(), m, used, why), Decoded::Malformed);
        ASSERT_NE(why, nullptr);
        EXPECT_NE(std::string(why).find(c.reason), std::string::npos) << why;
    }
}

TEST(Wire, TheCodecWritesNothingTheOtherSideWouldRefuse) {
    struct Case {
        const char* name;
        Message message;
    };
    Message port65 = hello(65, "x");
    Message empty = withBytes(Kind::Data, "");
    Message escape = withBytes(Kind::Refused, "a\x1b[2J");
    Message tooLong = withBytes(Kind::Data, "x");
    tooLong.length = kMaxData + 1;
    Message noCount;
    noCount.kind = Kind::Monitor;
    noCount.length = molt::kMonitorFetchSize;
    Message unknown;
    unknown.kind = static_cast<Kind>(200);
    const Case cases[] = {{"port 65", port65}, {"no data", empty},         {"escape in a text", escape},
                          {"too long", tooLong}, {"record without a count", noCount}, {"unknown kind", unknown}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t out[kMaxMessage];
        EXPECT_EQ(encode(c.message, out, sizeof out), 0u);
    }
}

TEST(Wire, APeerOfAnotherVersionIsToldSoInItsOwnVersion) {
    // A refusal is the one message every version reads alike: it goes out
    // under the peer's version byte, so that an older program can read it.
    const Message refusal = text(Kind::Refused, "speak version 2");
    uint8_t ours[kMaxMessage], older[kMaxMessage];
    const size_t n = encode(refusal, ours, sizeof ours);
    ASSERT_EQ(encode(refusal, older, sizeof older, 1), n);
    EXPECT_EQ(older[2], 1);
    EXPECT_EQ(0, std::memcmp(ours + 3, older + 3, n - 3));
    EXPECT_EQ(versionOf(older, n), 1);
    EXPECT_EQ(versionOf(older, 3), 0) << "a version read from a header not yet whole";
    Message m;
    size_t used = 0;
    const char* why = nullptr;
    EXPECT_EQ(decode(Reader::Program, older, n, m, used, why), Decoded::Malformed);
    EXPECT_EQ(why, kOtherVersion);
}

TEST(Wire, TextsAreMadePrintableAndCutToTheirLimit) {
    const Message m = text(Kind::StatusLine, "tab\there");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.bytes), m.length), "tab?here");
    const std::string longLine(kMaxText + 50, 'x');
    EXPECT_EQ(text(Kind::StatusLine, longLine.c_str()).length, kMaxText);
    EXPECT_EQ(hello(1, std::string(100, 'p').c_str()).length, kMaxProgramId);
}

}  // namespace
}  // namespace kvx::wire
