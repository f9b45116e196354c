// The data link state machine as a table: from each state, one event, and
// the frames the link sends, the state it ends in and what the operator is
// told. Rows reach their state by steps of the same kind as the event. The
// first table is a link held to v2.0; the second one that speaks v2.2.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "switch/link/link.h"
#include "tests/switch/link/link_rig.h"
#include "switch/node/link_messages.h"

namespace {

using kvx::ax25::LinkState;
using kvx::test::Bytes;

struct MessageText : kvx::NodeOutput {
    void nodeText(std::string_view part) override { text.append(part); }
    std::string text;
};

// Steps: "connect", "disconnect", "release", "send TEXT", "busy", "ready",
// "timer" (the clock moves to the link's next deadline), "timer*N",
// "wait MS" (the clock moves on so many milliseconds),
// "hear FRAME" with "+TEXT" or "#N" (N bytes) for an information field.
class LinkDriver {
public:
    explicit LinkDriver(const kvx::ax25::LinkSettings& settings = version20()) : link(sink, settings) {
        kvx::ax25::LinkAddress a;
        a.local = kvx::test::callsign("W1AAA");
        a.remote = kvx::test::callsign("W2BBB");
        link.setAddress(a);
    }

    // The parameters a far station sends: half duplex, REJ and perhaps
    // SREJ, modulo 128, N1 256 bytes (in bits), a window of 32.
    static Bytes peerXid(bool srej) {
        return {0x82, 0x80, 0x00, 0x10, 0x02, 0x02, 0x21, 0x00, 0x03, 0x03, static_cast<uint8_t>(srej ? 0x86 : 0x82),
                0xA8, 0x02, 0x06, 0x02, 0x08, 0x00, 0x08, 0x01, 0x20};
    }
    static kvx::ax25::LinkSettings version22() { return {}; }
    static kvx::ax25::LinkSettings version20() {
        kvx::ax25::LinkSettings s;
        s.version22 = false;
        return s;
    }

    void run(const std::string& step) {
        std::istringstream words(step);
        std::string verb;
        words >> verb;
        std::string rest;
        std::getline(words, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        if (verb == "connect") link.connect(now);
        else if (verb == "disconnect") link.disconnect(now);
        else if (verb == "release") link.release(now);
        else if (verb == "send") link.send(reinterpret_cast<const uint8_t*>(rest.data()), rest.size(), now);
        else if (verb == "busy") link.setOwnBusy(true, now);
        else if (verb == "ready") link.setOwnBusy(false, now);
        else if (verb == "wait") now += std::stoul(rest);
        else if (verb.rfind("timer", 0) == 0) {
            const int times = verb.size() > 6 ? std::stoi(verb.substr(6)) : 1;
            for (int i = 0; i < times; ++i) {
                ASSERT_NE(link.nextDeadline(), kvx::ax25::kNoDeadline) << step;
                now = link.nextDeadline();
                link.tick(now);
            }
        } else if (verb == "hear") {
            Bytes info;
            const size_t plus = rest.find(" +"), hash = rest.find(" #"), xid = rest.find(" %");
            if (plus != std::string::npos) info.assign(rest.begin() + static_cast<std::ptrdiff_t>(plus + 2), rest.end());
            if (hash != std::string::npos) info.assign(std::stoul(rest.substr(hash + 2)), 'x');
            if (xid != std::string::npos) info = peerXid(rest.substr(xid + 2) == "srej");
            const Bytes f = kvx::test::frameFrom(rest.substr(0, std::min({plus, hash, xid})), "W2BBB", "W1AAA", info);
            kvx::ax25::ParsedFrame parsed;
            ASSERT_TRUE(kvx::ax25::parseFrame(f.data(), f.size(), parsed)) << step;
            link.receive(parsed, now);
        } else {
            FAIL() << "unknown step " << step;
        }
    }

    std::string messages() const {
        MessageText out;
        for (kvx::LinkEvent e : sink.events) kvx::writeLinkEvent(out, e, kvx::test::callsign("W2BBB"));
        return out.text;
    }

    kvx::test::RecordingSink sink;
    kvx::ax25::Link link;
    uint64_t now = 1000;
};

const std::vector<std::string> kDisconnected = {};
const std::vector<std::string> kAwaitingConnection = {"connect"};
const std::vector<std::string> kConnected = {"connect", "hear UA R F"};
const std::vector<std::string> kSending = {"connect", "hear UA R F", "send hello"};  // I s0 outstanding
const std::vector<std::string> kTimerRecovery = {"connect", "hear UA R F", "send hello", "timer"};
const std::vector<std::string> kAwaitingRelease = {"connect", "hear UA R F", "disconnect"};
const std::vector<std::string> kFrameReject = {"connect", "hear UA R F", "hear RR r3 R"};

std::vector<std::string> with(std::vector<std::string> steps, const std::vector<std::string>& more) {
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

struct Row {
    const char* name;
    std::vector<std::string> setup;
    const char* event;
    const char* frames;   // what the link sends for the event, in order
    LinkState state;      // where it ends
    const char* message;  // what the operator is told
};

const Row kRows[] = {
    // Disconnected
    {"connect sends SABM", kDisconnected, "connect", "SABM C P", LinkState::AwaitingConnection, ""},
    {"SABM heard is accepted", kDisconnected, "hear SABM C P", "UA R F", LinkState::Connected,
     "*** CONNECTED to W2BBB\r"},
    {"DISC without a link gets DM", kDisconnected, "hear DISC C P", "DM R F", LinkState::Disconnected, ""},
    {"a poll without a link gets DM", kDisconnected, "hear RR r0 C P", "DM R F", LinkState::Disconnected, ""},
    {"I without poll is passed over", kDisconnected, "hear I s0 r0 C +x", "", LinkState::Disconnected, ""},
    {"an unknown command gets FRMR", kDisconnected, "hear XID C P", "FRMR R F", LinkState::Disconnected, ""},
    {"SABME held to v2.0 gets DM", kDisconnected, "hear SABME C P", "DM R F", LinkState::Disconnected, ""},

    // AwaitingConnection
    {"UA with F connects", kAwaitingConnection, "hear UA R F", "", LinkState::Connected, "*** CONNECTED to W2BBB\r"},
    {"UA without F is not the answer", kAwaitingConnection, "hear UA R", "", LinkState::AwaitingConnection, ""},
    {"DM with F is busy", kAwaitingConnection, "hear DM R F", "", LinkState::Disconnected, "*** BUSY from W2BBB\r"},
    {"SABM both ways is answered", kAwaitingConnection, "hear SABM C P", "UA R F", LinkState::AwaitingConnection, ""},
    {"far frames before the link are ignored", kAwaitingConnection, "hear RR r0 C P", "",
     LinkState::AwaitingConnection, ""},
    {"T1 sends SABM again", kAwaitingConnection, "timer", "SABM C P", LinkState::AwaitingConnection, ""},
    {"T1 after N2 retries fails", with(kAwaitingConnection, {"timer*10"}), "timer", "", LinkState::Disconnected,
     "*** Failure with W2BBB\r"},
    {"disconnect abandons the attempt", kAwaitingConnection, "disconnect", "DISC C P", LinkState::Disconnected,
     "*** DISCONNECTED from W2BBB\r"},

    // Connected
    {"send makes an I frame", kConnected, "send hello", "I s0 r0 C", LinkState::Connected, ""},
    {"I with poll is answered at once", kConnected, "hear I s0 r0 C P +hi", "RR r1 R F", LinkState::Connected, ""},
    {"I is acknowledged when T2 runs out", with(kConnected, {"hear I s0 r0 C +hi"}), "timer", "RR r1 R",
     LinkState::Connected, ""},
    {"an acknowledgement rides on an I frame", with(kConnected, {"hear I s0 r0 C +hi"}), "send back", "I s0 r1 C",
     LinkState::Connected, ""},
    {"I out of sequence is rejected once", kConnected, "hear I s1 r0 C +hi", "REJ r0 R", LinkState::Connected, ""},
    {"a second gap frame gets no second REJ", with(kConnected, {"hear I s1 r0 C +a"}), "hear I s2 r0 C +b", "",
     LinkState::Connected, ""},
    {"a poll is answered with F", kConnected, "hear RR r0 C P", "RR r0 R F", LinkState::Connected, ""},
    {"a poll while busy is answered RNR", with(kConnected, {"busy"}), "hear RR r0 C P", "RNR r0 R F",
     LinkState::Connected, ""},
    {"I while busy is not taken", with(kConnected, {"busy"}), "hear I s0 r0 C P +hi", "RNR r0 R F",
     LinkState::Connected, ""},
    {"busy is told with RNR", kConnected, "busy", "RNR r0 R", LinkState::Connected, ""},
    {"ready again is told with RR", with(kConnected, {"busy"}), "ready", "RR r0 R", LinkState::Connected, ""},
    {"a busy far station gets no I frames", with(kConnected, {"hear RNR r0 R"}), "send hello", "",
     LinkState::Connected, ""},
    {"a busy far station is polled", with(kConnected, {"hear RNR r0 R", "send hello"}), "timer", "RR r0 C P",
     LinkState::TimerRecovery, ""},
    {"REJ sends again from N(R)", with(kSending, {"send there"}), "hear REJ r0 R", "I s0 r0 C, I s1 r0 C",
     LinkState::Connected, ""},
    {"T1 polls for the outstanding frame", kSending, "timer", "RR r0 C P", LinkState::TimerRecovery, ""},
    {"T3 probes an idle link", kConnected, "timer", "RR r0 C P", LinkState::TimerRecovery, ""},
    {"DISC heard ends the link", kConnected, "hear DISC C P", "UA R F", LinkState::Disconnected,
     "*** DISCONNECTED from W2BBB\r"},
    {"DM heard ends the link", kConnected, "hear DM R F", "", LinkState::Disconnected,
     "*** DISCONNECTED from W2BBB\r"},
    {"disconnect sends DISC", kConnected, "disconnect", "DISC C P", LinkState::AwaitingRelease, ""},
    {"disconnect waits for the queue", with(kConnected, {"hear RNR r0 R", "send hello"}), "disconnect", "",
     LinkState::Connected, ""},
    {"a second disconnect does not wait", with(kConnected, {"hear RNR r0 R", "send hello", "disconnect"}),
     "disconnect", "DISC C P", LinkState::AwaitingRelease, ""},
    {"the queue sent, the waiting disconnect goes", with(kSending, {"disconnect"}), "hear RR r1 R", "DISC C P",
     LinkState::AwaitingRelease, ""},
    {"a late UA is passed over", kConnected, "hear UA R F", "", LinkState::Connected, ""},
    {"SABM again before anything else is a retry", {"hear SABM C P", "send hello"}, "hear SABM C P", "UA R F",
     LinkState::Connected, ""},
    {"SABM later resets and sends again", with(kSending, {"hear RR r0 R"}), "hear SABM C P", "UA R F, I s0 r0 C",
     LinkState::Connected, ""},
    {"FRMR heard sets the link up again", kConnected, "hear FRMR R", "SABM C P", LinkState::AwaitingConnection, ""},
    {"N(R) beyond V(S) is rejected", kConnected, "hear RR r3 R", "FRMR R", LinkState::FrameReject, ""},
    {"an unknown frame is rejected", kConnected, "hear XID C P", "FRMR R F", LinkState::FrameReject, ""},
    {"an I frame over N1 is rejected", kConnected, "hear I s0 r0 C #513", "FRMR R", LinkState::FrameReject, ""},
    {"RR with information is rejected", kConnected, "hear RR r0 R +x", "FRMR R", LinkState::FrameReject, ""},

    // TimerRecovery
    {"F=1 with all acknowledged", kTimerRecovery, "hear RR r1 R F", "", LinkState::Connected, ""},
    {"F=1 with a gap sends again", kTimerRecovery, "hear RR r0 R F", "I s0 r0 C", LinkState::Connected, ""},
    {"RR acknowledging all ends the recovery", kTimerRecovery, "hear RR r1 R", "", LinkState::Connected, ""},
    {"RR acknowledging less keeps the recovery", kTimerRecovery, "hear RR r0 R", "", LinkState::TimerRecovery, ""},
    {"I acknowledging all ends the recovery", kTimerRecovery, "hear I s0 r1 C +x", "", LinkState::Connected, ""},
    {"RNR with F: polled again later", kTimerRecovery, "hear RNR r0 R F", "", LinkState::Connected, ""},
    {"T1 polls again", kTimerRecovery, "timer", "RR r0 C P", LinkState::TimerRecovery, ""},
    {"T1 after N2 retries fails", with(kTimerRecovery, {"timer*9"}), "timer", "DM R", LinkState::Disconnected,
     "*** Failure with W2BBB\r"},

    // AwaitingRelease
    {"UA with F ends the link", kAwaitingRelease, "hear UA R F", "", LinkState::Disconnected,
     "*** DISCONNECTED from W2BBB\r"},
    {"DM ends the link", kAwaitingRelease, "hear DM R F", "", LinkState::Disconnected,
     "*** DISCONNECTED from W2BBB\r"},
    {"T1 sends DISC again", kAwaitingRelease, "timer", "DISC C P", LinkState::AwaitingRelease, ""},
    {"T1 after N2 retries gives up", with(kAwaitingRelease, {"timer*10"}), "timer", "", LinkState::Disconnected,
     "*** DISCONNECTED from W2BBB\r"},
    {"SABM while releasing gets DM", kAwaitingRelease, "hear SABM C P", "DM R F", LinkState::AwaitingRelease, ""},
    // A DISC that went twice has two answers; the second may come back
    // behind the UA a new call was begun on, and is not a refusal of it.
    {"the DM to a second DISC is not a refusal", with(kAwaitingRelease, {"timer", "hear UA R F", "connect"}),
     "hear DM R F", "", LinkState::AwaitingConnection, ""},
    {"the UA after the second DISC's DM connects",
     with(kAwaitingRelease, {"timer", "hear UA R F", "connect", "hear DM R F"}), "hear UA R F", "",
     LinkState::Connected, "*** CONNECTED to W2BBB\r"},
    {"a DM after the second DISC's DM is a refusal",
     with(kAwaitingRelease, {"timer", "hear UA R F", "connect", "hear DM R F"}), "hear DM R F", "",
     LinkState::Disconnected, "*** BUSY from W2BBB\r"},
    {"a DM to a call after a DISC that went once is a refusal", with(kAwaitingRelease, {"hear UA R F", "connect"}),
     "hear DM R F", "", LinkState::Disconnected, "*** BUSY from W2BBB\r"},
    {"a poll while releasing gets DM", kAwaitingRelease, "hear I s0 r0 C P +x", "DM R F",
     LinkState::AwaitingRelease, ""},

    // FrameReject
    {"SABM resets the link", kFrameReject, "hear SABM C P", "UA R F", LinkState::Connected, ""},
    {"DISC ends it", kFrameReject, "hear DISC C P", "UA R F", LinkState::Disconnected,
     "*** DISCONNECTED from W2BBB\r"},
    {"T1 repeats the FRMR", kFrameReject, "timer", "FRMR R", LinkState::FrameReject, ""},
    {"a poll gets the FRMR again", kFrameReject, "hear RR r0 C P", "FRMR R F", LinkState::FrameReject, ""},
    {"T1 after N2 retries fails", with(kFrameReject, {"timer*10"}), "timer", "DM R", LinkState::Disconnected,
     "*** Failure with W2BBB\r"},
};

// v2.2: the call, the XID exchange, and each way a far station that does
// not speak it ends on v2.0 without the operator losing the link.
const std::vector<std::string> kCalling = {"connect"};
const std::vector<std::string> kUp22 = {"connect", "hear UA R F"};  // the XID waits for its answer
const std::vector<std::string> kAgreed = {"connect", "hear UA R F", "hear XID R F %srej"};
const std::vector<std::string> kAgreedRej = {"connect", "hear UA R F", "hear XID R F %rej"};
const std::vector<std::string> kCalled = {"hear SABME C P"};

const Row kRows22[] = {
    {"connect sends SABME", kDisconnected, "connect", "SABME C P", LinkState::AwaitingConnection, ""},
    {"SABME heard: a modulo-128 link", kDisconnected, "hear SABME C P", "UA R F", LinkState::Connected,
     "*** CONNECTED to W2BBB\r"},
    {"SABM heard: a v2.0 link", kDisconnected, "hear SABM C P", "UA R F", LinkState::Connected,
     "*** CONNECTED to W2BBB\r"},
    {"UA to SABME: XID follows", kCalling, "hear UA R F", "XID C P", LinkState::Connected,
     "*** CONNECTED to W2BBB\r"},
    {"DM to SABME: SABM at once", kCalling, "hear DM R F", "SABM C P", LinkState::AwaitingConnection, ""},
    {"FRMR to SABME: SABM at once", kCalling, "hear FRMR R F", "SABM C P", LinkState::AwaitingConnection, ""},
    {"SABME passed over thrice: SABM", with(kCalling, {"timer", "timer"}), "timer", "SABM C P",
     LinkState::AwaitingConnection, ""},
    {"DM to the SABM after SABME is busy", with(kCalling, {"hear DM R F"}), "hear DM R F", "", LinkState::Disconnected,
     "*** BUSY from W2BBB\r"},
    {"the fallen-back SABM answered: up once", with(kCalling, {"hear DM R F"}), "hear UA R F", "",
     LinkState::Connected, "*** CONNECTED to W2BBB\r"},
    {"no answer at all fails in N2 tries", with(kCalling, {"timer*10"}), "timer", "", LinkState::Disconnected,
     "*** Failure with W2BBB\r"},
    {"XID answered", kUp22, "hear XID R F %srej", "", LinkState::Connected, ""},
    {"XID refused with FRMR keeps the link", kUp22, "hear FRMR R F", "", LinkState::Connected, ""},
    {"XID unanswered is asked again", kUp22, "timer", "XID C P", LinkState::Connected, ""},
    {"XID unanswered twice keeps the link", with(kUp22, {"timer"}), "timer", "", LinkState::Connected, ""},
    // An answer that comes after we stopped waiting for it is still taken:
    // the gap then gets SREJ, not REJ, whether or not frames were out.
    {"an XID answer after the wait still agrees SREJ",
     with(kUp22, {"timer", "timer", "hear XID R F %srej", "hear I s0 r0 x C +a"}), "hear I s2 r0 x C +c",
     "SREJ r1 x R", LinkState::Connected, ""},
    {"an XID answer after the wait, in timer recovery",
     with(kUp22, {"send hi", "timer", "timer", "hear XID R F %srej", "hear I s0 r0 x C +a"}), "hear I s2 r0 x C +c",
     "SREJ r1 x R", LinkState::TimerRecovery, ""},
    {"an XID answer to no XID of this link is passed over",
     with(kCalled, {"hear XID R F %srej", "hear I s0 r0 x C +a"}), "hear I s2 r0 x C +c", "REJ r1 x R",
     LinkState::Connected, ""},
    {"I frames go while the XID waits", kUp22, "send hi", "I s0 r0 x C", LinkState::Connected, ""},
    {"XID heard is answered", kCalled, "hear XID C P %srej", "XID R F", LinkState::Connected, ""},
    {"DM after XID: SABM at once", kUp22, "hear DM R F", "SABM C P", LinkState::AwaitingConnection, ""},
    {"FRMR after the XID: SABM at once", kAgreed, "hear FRMR R", "SABM C P", LinkState::AwaitingConnection, ""},
    {"the link up again as v2.0 is not news", with(kAgreed, {"hear FRMR R"}), "hear UA R F", "", LinkState::Connected,
     ""},
    {"retries out before progress: SABM", with(kAgreed, {"send hi", "timer", "timer*9"}), "timer", "SABM C P",
     LinkState::AwaitingConnection, ""},
    {"retries out after progress: failure", with(kAgreed, {"send hi", "hear RR r1 x R", "send ho", "timer", "timer*9"}),
     "timer", "DM R", LinkState::Disconnected, "*** Failure with W2BBB\r"},
    {"DM after progress ends the link", with(kAgreed, {"hear I s0 r0 x C +a"}), "hear DM R F", "",
     LinkState::Disconnected, "*** DISCONNECTED from W2BBB\r"},
    {"a poll is answered in two bytes", kAgreed, "hear RR r0 x C P", "RR r0 x R F", LinkState::Connected, ""},
    {"a gap gets SREJ", with(kAgreed, {"hear I s0 r0 x C +a"}), "hear I s2 r0 x C +c", "SREJ r1 x R",
     LinkState::Connected, ""},
    {"each missing frame gets one SREJ", with(kAgreed, {"hear I s0 r0 x C +a"}), "hear I s3 r0 x C +d",
     "SREJ r1 x R, SREJ r2 x R", LinkState::Connected, ""},
    {"a frame missing already asked is not asked again",
     with(kAgreed, {"hear I s0 r0 x C +a", "hear I s2 r0 x C +c"}), "hear I s3 r0 x C +d", "", LinkState::Connected,
     ""},
    {"the gap filled is acknowledged at once", with(kAgreed, {"hear I s0 r0 x C +a", "hear I s2 r0 x C +c"}),
     "hear I s1 r0 x C +b", "RR r3 x R", LinkState::Connected, ""},
    {"without SREJ agreed a gap gets REJ", with(kAgreedRej, {"hear I s0 r0 x C +a"}), "hear I s2 r0 x C +c",
     "REJ r1 x R", LinkState::Connected, ""},
    {"SREJ heard sends that frame alone", with(kAgreed, {"send a", "send b", "send c"}), "hear SREJ r1 x R",
     "I s1 r0 x C", LinkState::Connected, ""},
    {"SREJ with F acknowledges what is before it", with(kAgreed, {"send a", "send b", "send c", "timer"}),
     "hear SREJ r2 x R F", "I s2 r0 x C", LinkState::Connected, ""},
    // The answer to our poll ends timer recovery: new frames that fit the
    // window go on behind the one asked for.
    {"SREJ with F answering the poll: new frames follow",
     with(kAgreed, {"send a", "send b", "send c", "timer", "send d"}), "hear SREJ r1 x R F",
     "I s1 r0 x C, I s3 r0 x C", LinkState::Connected, ""},
    {"SREJ with F answering the poll, nothing more queued", with(kAgreed, {"send a", "send b", "timer"}),
     "hear SREJ r1 x R F", "I s1 r0 x C", LinkState::Connected, ""},
    // An RR short of what we sent, once what it leaves out is off the air:
    // that frame was lost, and goes again at once (with no air time here,
    // everything is off the air as soon as it is sent).
    {"an RR short of all sent: the first left out again", with(kAgreed, {"send a", "send b", "send c"}),
     "hear RR r1 x R", "I s1 r0 x C", LinkState::Connected, ""},
    {"an RR short of all sent on a REJ link: T1 asks", with(kAgreedRej, {"send a", "send b", "send c"}),
     "hear RR r1 x R", "", LinkState::Connected, ""},
    {"an RR acknowledging all sends nothing again", with(kAgreed, {"send a", "send b"}), "hear RR r2 x R", "",
     LinkState::Connected, ""},
    // Without F it acknowledges nothing: another SREJ may still be on its way.
    {"SREJ without F in timer recovery sends that frame alone",
     with(kAgreed, {"send a", "send b", "send c", "timer", "send d"}), "hear SREJ r1 x R", "I s1 r0 x C",
     LinkState::TimerRecovery, ""},
};

void runRows(const Row* rows, size_t count, const kvx::ax25::LinkSettings& settings) {
    for (size_t i = 0; i < count; ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        LinkDriver d(settings);
        for (const std::string& step : row.setup) d.run(step);
        d.sink.clear();
        d.run(row.event);
        EXPECT_EQ(d.sink.sentText(), row.frames);
        EXPECT_EQ(d.link.state(), row.state);
        EXPECT_EQ(d.messages(), row.message);
    }
}

TEST(LinkStateMachine, EachStateAndEventOfVersion22) { runRows(kRows22, std::size(kRows22), LinkDriver::version22()); }

TEST(LinkStateMachine, EachStateAndEvent) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        LinkDriver d;
        for (const std::string& step : row.setup) d.run(step);
        d.sink.clear();
        d.run(row.event);
        EXPECT_EQ(d.sink.sentText(), row.frames);
        EXPECT_EQ(d.link.state(), row.state);
        EXPECT_EQ(d.messages(), row.message);
    }
}

// What an FRMR says: the rejected control byte, V(R) and V(S) with the
// rejected frame's role, and why.
TEST(LinkStateMachine, FrmrCarriesTheRejectedFrame) {
    LinkDriver d;
    for (const char* step : {"connect", "hear UA R F", "hear I s0 r0 C +a", "send b", "hear RR r3 R"}) d.run(step);
    const Bytes& frmr = d.sink.raw.back();
    const size_t at = kvx::test::infoOffset(frmr.data(), frmr.size());
    ASSERT_EQ(frmr.size(), at + 3);
    EXPECT_EQ(frmr[at], 0x61);                         // RR r3
    EXPECT_EQ(frmr[at + 1], (1 << 5) | 0x10 | (1 << 1));  // V(R) 1, a response, V(S) 1
    EXPECT_EQ(frmr[at + 2], kvx::ax25::frmr::kInvalidNr);
}

// An acknowledgement that covers some frames drops those and keeps the
// rest, which the answer to a poll then has sent again, with their text.
TEST(LinkStateMachine, PartialAcknowledgementKeepsTheRest) {
    LinkDriver d;
    for (const char* step : {"connect", "hear UA R F", "send aaa", "send bbb", "send ccc", "hear RR r1 R"})
        d.run(step);
    EXPECT_EQ(d.link.outstanding(), 2);
    d.run("timer");
    d.sink.clear();
    d.run("hear RR r1 R F");
    ASSERT_EQ(d.sink.sentText(), "I s1 r0 C, I s2 r0 C");
    auto info = [&](const Bytes& f) {
        return std::string(f.begin() + static_cast<long>(kvx::test::infoOffset(f.data(), f.size())), f.end());
    };
    EXPECT_EQ(info(d.sink.raw[0]), "bbb");
    EXPECT_EQ(info(d.sink.raw[1]), "ccc");
}

// Long data goes in frames of PACLEN bytes, no more than k of them
// outstanding; each acknowledgement lets as many more go.
TEST(LinkFlow, DataIsCutAtPaclenWithinTheWindow) {
    LinkDriver d;
    d.run("connect");
    d.run("hear UA R F");
    d.sink.clear();
    const std::string text(1000, 'y');
    EXPECT_EQ(d.link.send(reinterpret_cast<const uint8_t*>(text.data()), text.size(), d.now), text.size());
    EXPECT_EQ(d.sink.sentText(), "I s0 r0 C, I s1 r0 C, I s2 r0 C, I s3 r0 C");
    for (const Bytes& f : d.sink.raw) EXPECT_EQ(f.size() - kvx::test::infoOffset(f.data(), f.size()), 128u);
    d.sink.clear();
    d.run("hear RR r2 R");
    EXPECT_EQ(d.sink.sentText(), "I s4 r0 C, I s5 r0 C");
    EXPECT_EQ(d.link.queued(), 1000u - 2 * 128);
}

// T1 starts at the setting scaled for the path, follows the measured round
// trip, and doubles with each retry.
TEST(LinkFlow, T1FollowsTheRoundTripAndBacksOff) {
    LinkDriver d;
    kvx::ax25::LinkAddress via = d.link.address();
    via.path.calls[via.path.count++] = kvx::test::callsign("W3DIG");
    via.path.calls[via.path.count++] = kvx::test::callsign("W4DIG");
    d.link.setAddress(via);
    d.run("connect");
    EXPECT_EQ(d.link.nextDeadline() - d.now, 5 * 3000u);  // out and back through two digipeaters
    d.now += 400;
    d.run("hear UA R F");
    for (int i = 0; i < 40; ++i) {
        d.run("send x");
        d.now += 400;
        d.run("hear RR r" + std::to_string((i + 1) % 8) + " R");
    }
    EXPECT_NEAR(d.link.currentT1(), 800, 100);

    d.run("send x");
    uint64_t last = d.now;
    std::vector<uint64_t> gaps;
    for (int i = 0; i < 4; ++i) {
        d.run("timer");
        gaps.push_back(d.now - last);
        last = d.now;
    }
    // Without a bit rate, a window takes no air time: the polls back off to
    // twice T1 and stay there.
    const uint64_t t1 = gaps[0];
    EXPECT_EQ(gaps, (std::vector<uint64_t>{t1, 2 * t1, 2 * t1, 2 * t1}));
}

// The first round trip measured (the SABM's) sets T1 by itself: the
// setting is only a guess until then.
TEST(LinkFlow, TheFirstRoundTripMeasuredSetsT1) {
    for (const uint32_t rttMs : {300u, 2000u}) {
        SCOPED_TRACE(rttMs);
        LinkDriver d;
        d.run("connect");
        d.now += rttMs;
        d.run("hear UA R F");
        EXPECT_EQ(d.link.currentT1(), 2 * rttMs);
        EXPECT_EQ(d.link.status().srtMs, rttMs);
    }
}

// On the air, an RR short of what we sent counts only once our window is
// off the air (a far station that sends while it hears us may yet ask for
// the frame with an SREJ), and a frame sent again is not sent once more, for
// an RR or an SREJ, while that copy still waits for the air.
TEST(LinkFlow, AFrameLeftOutByAnRrGoesAgainOnceItWasOnTheAir) {
    kvx::ax25::LinkSettings s = LinkDriver::version22();
    s.bitRate = 1200;
    s.paclen = 100;  // 121 bytes on the air a frame: 806 ms
    LinkDriver d(s);
    for (const char* step : {"connect", "hear UA R F", "hear XID R F %srej"}) d.run(step);
    const std::string text(300, 't');
    ASSERT_EQ(d.link.send(reinterpret_cast<const uint8_t*>(text.data()), text.size(), d.now), text.size());
    struct Step {
        const char* step;
        const char* frames;
    };
    const Step steps[] = {
        {"hear RR r1 x R", ""},  // frames 1 and 2 are still on the air
        {"wait 2200", ""},
        {"hear RR r1 x R", ""},  // frame 1 is off the air, frame 2 is not
        {"wait 800", ""},
        {"hear RR r1 x R", "I s1 r0 x C"},
        {"hear RR r1 x R", ""},    // that copy is still to go
        {"hear SREJ r1 x R", ""},  // ... and answers an SREJ as well
        {"wait 1500", ""},
        {"hear SREJ r1 x R", "I s1 r0 x C"},
        {"hear RR r3 x R", ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.step);
        d.sink.clear();
        d.run(step.step);
        EXPECT_EQ(d.sink.sentText(), step.frames);
    }
    EXPECT_EQ(d.link.outstanding(), 0);
    EXPECT_EQ(d.link.status().framesResent, 2u);
}

// T1 counts from when the frame is off the air, the bits HDLC stuffs into
// it included: a 0 after every five 1s.
TEST(LinkFlow, T1CountsTheStuffedBitsOfAFrame) {
    kvx::ax25::LinkSettings s = LinkDriver::version22();
    s.bitRate = 1600;  // 160 bits are 100 ms
    s.paclen = 100;
    auto deadlineFor = [&](uint8_t byte) {
        LinkDriver d(s);
        for (const char* step : {"connect", "hear UA R F", "hear XID R F %srej"}) d.run(step);
        const std::string text(100, static_cast<char>(byte));
        d.link.send(reinterpret_cast<const uint8_t*>(text.data()), text.size(), d.now);
        return d.link.nextDeadline();
    };
    const uint64_t plain = deadlineFor(0x00);
    EXPECT_EQ(deadlineFor('a'), plain);          // 0x61: never five 1s in a row
    EXPECT_EQ(deadlineFor(0xFF), plain + 100);  // 804 1s (the PID ends in four) and 160 0s stuffed
}

// The answer to our first XID times the round trip as a UA does, so a
// link whose SABME went twice still learns its T1 before the first window
// is acknowledged; an answer that may be to either of two XIDs does not.
TEST(LinkFlow, TheFirstXidsAnswerTimesTheRoundTrip) {
    struct Case {
        const char* name;
        std::vector<std::string> before;  // then 400 ms to the XID's answer
        uint32_t srtMs;
    };
    const uint32_t guess = kvx::ax25::LinkSettings{}.t1Ms / 2;
    const Case cases[] = {
        {"SABME twice, the XID once", {"connect", "timer", "hear UA R F"}, 400},
        {"SABME twice, the XID twice", {"connect", "timer", "hear UA R F", "timer"}, guess},
        {"SABME once: the UA's sample, then the XID's", {"connect", "wait 200", "hear UA R F"}, (7 * 200 + 400) / 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkDriver d(LinkDriver::version22());
        for (const std::string& step : c.before) d.run(step);
        d.now += 400;
        d.run("hear XID R F %srej");
        EXPECT_EQ(d.link.status().srtMs, c.srtMs);
    }
}

// A far station that stops answering is polled less and less often, but
// never less often than twice what an answer can take: T1, or the measured
// round trip with a whole window of full frames on the air at the port's
// bit rate, whichever is longer.
TEST(LinkFlow, PollsBackOffNoFurtherThanAnAnswerCanTake) {
    struct Case {
        const char* name;
        uint32_t bitRate;
        uint32_t rttMs;
    } cases[] = {
        {"no bit rate known", 0, 400},
        {"9600 bit/s", 9600, 300},
        {"1200 bit/s", 1200, 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvx::ax25::LinkSettings s = LinkDriver::version20();
        s.window = 7;
        s.paclen = 256;
        s.bitRate = c.bitRate;
        LinkDriver d(s);
        d.run("connect");
        d.now += c.rttMs;
        d.run("hear UA R F");
        for (int i = 0; i < 40; ++i) {
            d.run("send x");
            d.now += c.rttMs;
            d.run("hear RR r" + std::to_string((i + 1) % 8) + " R");
        }
        const uint64_t t1 = d.link.currentT1(), srt = d.link.status().srtMs;
        // Bits on the air: addresses, control, PID, information, flags and FCS.
        auto air = [&](uint64_t bytes) { return c.bitRate == 0 ? 0 : bytes * 8 * 1000 / c.bitRate; };
        const uint64_t window = 7 * air(14 + 2 + 256 + 4), poll = air(14 + 1 + 4);
        const uint64_t bound = 2 * std::max(t1, srt + window) + poll;

        const std::string text(7 * 256, 'y');
        ASSERT_EQ(d.link.send(reinterpret_cast<const uint8_t*>(text.data()), text.size(), d.now), text.size());
        d.run("timer");  // the first poll
        d.sink.clear();
        uint64_t last = d.now;
        std::vector<uint64_t> gaps;
        for (int i = 0; i < 6; ++i) {
            d.run("timer");
            gaps.push_back(d.now - last);
            last = d.now;
        }
        EXPECT_EQ(d.sink.sentText(), "RR r0 C P, RR r0 C P, RR r0 C P, RR r0 C P, RR r0 C P, RR r0 C P");
        EXPECT_GE(gaps[0], 2 * t1);
        for (size_t i = 0; i < gaps.size(); ++i) {
            EXPECT_LE(gaps[i], bound) << i;
            if (i > 0) {
                EXPECT_GE(gaps[i], gaps[i - 1]) << i;
            }
        }
    }
}

}  // namespace

namespace {

// A v2.2 link that has agreed SREJ with its far station.
struct Agreed : LinkDriver {
    Agreed() : LinkDriver(version22()) {
        for (const char* step : {"connect", "hear UA R F", "hear XID R F %srej"}) run(step);
        sink.clear();
    }
};

// Sequence numbers run past 127 and start again at 0, both ways, the
// acknowledgements with them.
TEST(LinkFlow, Modulo128WrapsBothWays) {
    Agreed d;
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        const int n = i % 128, after = (i + 1) % 128;
        const char byte = static_cast<char>('a' + i % 26);
        expected += byte;
        d.sink.clear();
        d.run("hear I s" + std::to_string(n) + " r" + std::to_string(n) + " x C P +" + std::string(1, byte));
        ASSERT_EQ(d.sink.sentText(), "RR r" + std::to_string(after) + " x R F") << i;
        d.sink.clear();
        d.run("send " + std::string(1, byte));
        ASSERT_EQ(d.sink.sentText(), "I s" + std::to_string(n) + " r" + std::to_string(after) + " x C") << i;
        d.run("hear RR r" + std::to_string(after) + " x R");
        ASSERT_EQ(d.link.outstanding(), 0) << i;
    }
    EXPECT_EQ(d.sink.received, expected);
    EXPECT_EQ(d.link.state(), LinkState::Connected);
}

// Frames that come out of order are held and handed on in order once the
// gap is filled, each byte once; each missing frame is asked for once.
TEST(LinkFlow, SelectiveRejectDeliversEachByteOnceInOrder) {
    struct Case {
        const char* name;
        std::vector<int> arrivals;  // N(S) of the frames heard, in order
        const char* asked;          // the SREJs sent
    } cases[] = {
        {"one gap", {0, 2, 3, 1, 4}, "SREJ r1 x R"},
        {"two gaps", {0, 2, 3, 5, 6, 1, 4, 7}, "SREJ r1 x R, SREJ r4 x R"},
        {"a gap of two and copies", {0, 3, 3, 1, 1, 0, 2, 4}, "SREJ r1 x R, SREJ r2 x R"},
        {"across the wrap", {125, 127, 0, 126, 1}, "SREJ r126 x R"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Agreed d;
        const int first = c.arrivals.front();
        // The far station's numbers start where the case does.
        for (int n = 0; n < first; ++n) d.run("hear I s" + std::to_string(n) + " r0 x C P +");
        d.sink.received.clear();
        d.sink.clear();
        std::string expected;
        int highest = first;
        for (int n : c.arrivals) {
            if (((n - first) & 127) > ((highest - first) & 127)) highest = n;
            d.run("hear I s" + std::to_string(n) + " r0 x C +" + std::string(1, static_cast<char>('A' + n % 26)));
        }
        for (int n = first;; n = (n + 1) % 128) {
            expected += static_cast<char>('A' + n % 26);
            if (n == highest) break;
        }
        EXPECT_EQ(d.sink.received, expected);
        std::string asked;
        for (const std::string& s : d.sink.sent)
            if (s.rfind("SREJ", 0) == 0) asked += (asked.empty() ? "" : ", ") + s;
        EXPECT_EQ(asked, c.asked);
        d.sink.clear();
        d.run("hear RR r0 x C P");
        EXPECT_EQ(d.sink.sentText(), "RR r" + std::to_string((highest + 1) % 128) + " x R F");
    }
}

// A far station that asks for a frame and says F with it has the frames
// before it acknowledged; each SREJ has only its frame sent again.
TEST(LinkFlow, SelectiveRejectSendsAgainOnlyWhatIsAsked) {
    Agreed d;
    for (const char* text : {"send a", "send b", "send c", "send d"}) d.run(text);
    d.sink.clear();
    d.run("hear SREJ r1 x R");
    d.run("hear SREJ r3 x R");
    EXPECT_EQ(d.sink.sentText(), "I s1 r0 x C, I s3 r0 x C");
    EXPECT_EQ(d.link.outstanding(), 4);
    d.run("hear RR r4 x R");
    EXPECT_EQ(d.link.outstanding(), 0);
    EXPECT_EQ(d.link.status().framesResent, 2u);
}

// The fall back is told to the owner once the far station took SABM, so
// that the next call to it goes v2.0 first; a DM to SABME and then to SABM
// too is a busy station, not a v2.0 one.
TEST(LinkFlow, FallingBackIsToldOnceTheSabmIsTaken) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        int told;
        int version;
    } cases[] = {
        {"DM to SABME, UA to SABM", {"connect", "hear DM R F", "hear UA R F"}, 1, 20},
        {"DM after the XID", {"connect", "hear UA R F", "hear DM R F", "hear UA R F"}, 1, 20},
        {"busy both ways", {"connect", "hear DM R F", "hear DM R F"}, 0, 20},
        {"v2.2 taken", {"connect", "hear UA R F", "hear XID R F %srej"}, 0, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkDriver d(LinkDriver::version22());
        for (const std::string& step : c.steps) d.run(step);
        EXPECT_EQ(d.sink.fellBack, c.told);
        EXPECT_EQ(d.link.status().version, c.version);
    }
    // And a call held to v2.0 goes out with SABM.
    LinkDriver d(LinkDriver::version22());
    d.link.callVersion20(true);
    d.run("connect");
    EXPECT_EQ(d.sink.sentText(), "SABM C P");
}

// What XID agreed is what the link keeps to: the smaller window and N1,
// SREJ only if both take it.
TEST(LinkFlow, XidAgreesTheSmallerWindow) {
    kvx::ax25::LinkSettings s = LinkDriver::version22();
    s.extendedWindow = 63;
    LinkDriver d(s);
    for (const char* step : {"connect", "hear UA R F"}) d.run(step);
    EXPECT_EQ(d.link.window(), 7);  // until the far station has said what it takes
    d.run("hear XID R F %srej");
    const kvx::ax25::LinkStatus st = d.link.status();
    EXPECT_TRUE(st.negotiated);
    EXPECT_TRUE(st.selectiveReject);
    EXPECT_EQ(st.window, 32);
    EXPECT_EQ(st.modulo, 128);
}


// An XID answer that comes after we stopped waiting for it sets the window
// too. With more out than it allows, new frames wait until the far station
// has acknowledged enough; those already out stay good.
TEST(LinkFlow, ALateXidAnswerShrinksTheWindowForNewFramesOnly) {
    kvx::ax25::LinkSettings s = LinkDriver::version22();
    s.extendedWindow = 63;
    s.paclen = 1;
    LinkDriver d(s);
    for (const char* step : {"connect", "hear UA R F", "timer", "timer"}) d.run(step);
    ASSERT_EQ(d.link.window(), 63);  // given up: our own window
    const std::string text(100, 'x');
    ASSERT_EQ(d.link.send(reinterpret_cast<const uint8_t*>(text.data()), text.size(), d.now), text.size());
    ASSERT_EQ(d.link.outstanding(), 63);
    d.run("hear XID R F %rej");  // REJ alone: the RRs below send nothing again
    EXPECT_EQ(d.link.window(), 32);
    EXPECT_TRUE(d.link.status().negotiated);
    auto newFrames = [&] {
        const std::string sent = d.sink.sentText();
        size_t n = 0;
        for (size_t at = sent.find("I s"); at != std::string::npos; at = sent.find("I s", at + 1)) ++n;
        d.sink.clear();
        return n;
    };
    d.sink.clear();
    d.run("hear RR r20 x R");
    EXPECT_EQ(newFrames(), 0u);  // 43 out, beyond 32
    d.run("hear RR r40 x R");
    EXPECT_EQ(newFrames(), 9u);  // 23 out, and 9 more fit
    EXPECT_EQ(d.link.outstanding(), 32);
    d.run("hear RR r72 x R");
    EXPECT_EQ(d.link.state(), LinkState::Connected);
    EXPECT_EQ(d.link.outstanding(), 28);  // the rest of the text
}

}  // namespace

namespace {

// A far station that takes SABME, then breaks the link after the XID (DM,
// or FRMR to the first modulo-128 frames): the text already sent goes again
// on the v2.0 link that follows, whole, and the operator was told of one
// connection only.
TEST(LinkFlow, TextSentBeforeAFarStationBreaksAfterTheXidGoesAgainOnV20) {
    struct Case {
        const char* name;
        std::vector<std::string> breaking;
    } cases[] = {
        {"DM after the XID", {"hear DM R F"}},
        {"FRMR to the first I frame", {"hear XID R F %srej", "hear FRMR R"}},
        {"nothing after the XID", {"hear XID R F %srej", "timer", "timer*10"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkDriver d(LinkDriver::version22());
        for (const char* step : {"connect", "hear UA R F", "send hello"}) d.run(step);
        for (const std::string& step : c.breaking) d.run(step);
        ASSERT_EQ(d.sink.sent.back(), "SABM C P");
        const std::string told = d.messages();
        d.sink.clear();
        d.run("hear UA R F");
        ASSERT_EQ(d.sink.sentText(), "I s0 r0 C");
        const Bytes& again = d.sink.raw.back();
        EXPECT_EQ(std::string(again.begin() + static_cast<long>(kvx::test::infoOffset(again.data(), again.size())),
                              again.end()),
                  "hello");
        d.run("hear I s0 r1 C P +back");
        EXPECT_EQ(d.sink.received, "back");
        EXPECT_EQ(d.link.status().version, 20);
        EXPECT_EQ(told + d.messages(), "*** CONNECTED to W2BBB\r");
        EXPECT_EQ(d.sink.fellBack, 1);
    }
}

}  // namespace
