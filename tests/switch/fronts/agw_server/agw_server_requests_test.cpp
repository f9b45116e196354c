// The AGW server's requests against a KISS backend with a stand-in TNC:
// what a client is told (version, ports, capabilities, registration), the
// frames its requests put on the air, and its links out and in with their
// data, counts and ends.
#include <gtest/gtest.h>

#include "tests/switch/fronts/agw_server/agw_server_rig.h"

namespace {

using agwtest::Client;
using agwtest::Frame;
using agwtest::Rig;
using agwtest::bytesOf;
using kvx::test::Bytes;
using kvx::test::frameFrom;

class AgwServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig.opened); }

    // Sends a request and waits for the answer of `kind`.
    const Frame* ask(Client& c, char kind, char answer, uint8_t port = 0, const std::string& from = "",
                     const std::string& to = "", const Bytes& data = {}) {
        const int before = c.count(answer);
        c.send(kind, port, from, to, data);
        rig.until([&] { return c.count(answer) > before; }, {&c});
        int seen = 0;
        for (const Frame& f : c.frames)
            if (f.kind == answer && ++seen > before) return &f;
        return nullptr;
    }
    bool registerCall(Client& c, const std::string& call) {
        const Frame* f = ask(c, 'X', 'X', 0, call);
        return f != nullptr && f->data.size() == 1 && f->data[0] == 1;
    }
    // A link from `local` on the client (registered for it) to W2BBB, up.
    void linkUp(Client& c, const std::string& local) {
        c.send('X', 0, local);
        c.send('C', 0, local, "W2BBB");
        ASSERT_TRUE(rig.tncGot(rig.tnc.dataFrames().size() + 1));
        ASSERT_EQ(rig.lastSent(), "SABM C P");
        rig.hear(frameFrom("UA R F", "W2BBB", local.c_str()));
        ASSERT_TRUE(rig.until([&] { return c.first('C') != nullptr; }, {&c}));
    }

    bool answersVersion(Client& c) { return ask(c, 'R', 'R') != nullptr; }

    Rig rig;
};

TEST_F(AgwServerTest, TellsItsVersionPortsAndCapabilities) {
    auto c = rig.connect();
    const Frame* version = ask(*c, 'R', 'R');
    ASSERT_NE(version, nullptr);
    ASSERT_EQ(version->data.size(), 8u);
    EXPECT_EQ(version->data[0] | version->data[1] << 8, 2005);
    EXPECT_EQ(version->data[4] | version->data[5] << 8, 127);

    const Frame* ports = ask(*c, 'G', 'G');
    ASSERT_NE(ports, nullptr);
    EXPECT_EQ(std::string(ports->text().c_str()), "1;Port1 KISS 127.0.0.1:" + std::to_string(rig.tnc.port()) + ";");

    const Frame* caps = ask(*c, 'g', 'g');
    ASSERT_NE(caps, nullptr);
    ASSERT_EQ(caps->data.size(), 12u);
    EXPECT_EQ(caps->data[2], 25);   // TXDELAY of the port's settings
    EXPECT_EQ(caps->data[4], 200);  // persistence
    EXPECT_EQ(caps->data[5], 5);    // slot time
    EXPECT_EQ(caps->data[6], 4);    // the window
}

TEST_F(AgwServerTest, ACallsignIsOneClientsAlone) {
    auto a = rig.connect();
    auto b = rig.connect();
    struct Case {
        const char* what;
        Client* client;
        const char* call;
        bool granted;
    };
    const Case cases[] = {
        {"a free call", a.get(), "W1AGW", true},
        {"the same call again by its holder", a.get(), "W1AGW", true},
        {"a call another client holds", b.get(), "W1AGW", false},
        {"the station's own call, the host ports'", b.get(), Rig::kStation, false},
        {"no callsign at all", b.get(), "W1AB/P", false},
        {"another SSID of the held call", b.get(), "W1AGW-1", true},
    };
    for (const Case& k : cases) EXPECT_EQ(registerCall(*k.client, k.call), k.granted) << k.what;
    a->send('x', 0, "W1AGW");
    EXPECT_TRUE(registerCall(*b, "W1AGW")) << "a call let go is free for the next";
}

TEST_F(AgwServerTest, ALinkOutCarriesDataBothWaysAndEnds) {
    auto c = rig.connect();
    ASSERT_TRUE(registerCall(*c, "W1AGW"));
    linkUp(*c, "W1AGW");
    const Frame* up = c->first('C');
    EXPECT_EQ(up->from, "W2BBB");
    EXPECT_EQ(up->to, "W1AGW");
    EXPECT_NE(up->text().find("*** CONNECTED With Station W2BBB"), std::string::npos) << up->text();

    c->send('D', 0, "W1AGW", "W2BBB", bytesOf("hello\r"), 0xF0);
    ASSERT_TRUE(rig.tncGot(2));
    const Bytes sent = rig.tnc.dataFrames().back();
    EXPECT_EQ(kvx::test::describe(sent.data(), sent.size()), "I s0 r0 C");
    EXPECT_EQ(std::string(sent.begin() + static_cast<long>(kvx::test::infoOffset(sent.data(), sent.size())), sent.end()), "hello\r");
    const Frame* waiting = ask(*c, 'Y', 'Y', 0, "W1AGW", "W2BBB");
    ASSERT_NE(waiting, nullptr);
    ASSERT_EQ(waiting->data.size(), 4u);
    EXPECT_EQ(waiting->data[0], 1) << "the I frame is not acknowledged yet";

    rig.hear(frameFrom("I s0 r1 C", "W2BBB", "W1AGW", bytesOf("hi there\r")));
    ASSERT_TRUE(rig.until([&] { return c->first('D') != nullptr; }, {c.get()}));
    const Frame* data = c->first('D');
    EXPECT_EQ(data->from, "W2BBB");
    EXPECT_EQ(data->to, "W1AGW");
    EXPECT_EQ(data->text(), "hi there\r");
    waiting = ask(*c, 'Y', 'Y', 0, "W1AGW", "W2BBB");
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->data[0], 0) << "the far station's frame acknowledged ours";

    const size_t before = rig.tnc.dataFrames().size();
    c->send('d', 0, "W1AGW", "W2BBB");
    rig.advanceMs(500);  // the acknowledgement of the far station's frame goes first
    ASSERT_TRUE(rig.until([&] {
        const auto frames = rig.tnc.dataFrames();
        for (size_t i = before; i < frames.size(); ++i)
            if (kvx::test::describe(frames[i].data(), frames[i].size()) == "DISC C P") return true;
        return false;
    }));
    rig.hear(frameFrom("UA R F", "W2BBB", "W1AGW"));
    ASSERT_TRUE(rig.until([&] { return c->first('d') != nullptr; }, {c.get()}));
    EXPECT_NE(c->first('d')->text().find("DISCONNECTED From Station W2BBB"), std::string::npos);
}

// A client that monitors reads a link's frames before the news they made,
// as from the software TNC AGW programs are written against: the SABM sent,
// the UA heard, then the C; the UA of the DISC, then the d; each message
// with its NUL.
TEST_F(AgwServerTest, AMonitoringClientSeesTheFramesOfALinkBeforeItsNews) {
    auto c = rig.connect();
    ASSERT_TRUE(registerCall(*c, "W1AGW"));
    c->send('m');
    linkUp(*c, "W1AGW");
    c->send('d', 0, "W1AGW", "W2BBB");
    ASSERT_TRUE(rig.until([&] { return rig.lastSent() == "DISC C P"; }));
    rig.hear(frameFrom("UA R F", "W2BBB", "W1AGW"));
    ASSERT_TRUE(rig.until([&] { return c->first('d') != nullptr; }, {c.get()}));

    std::string order;
    for (const Frame& f : c->frames) {
        const std::string t = f.text();
        if (f.kind == 'C' || f.kind == 'd') order += std::string(1, f.kind) + " ";
        if ((f.kind == 'T' || f.kind == 'S') && t.find("<SABM") != std::string::npos) order += "SABM ";
        if ((f.kind == 'T' || f.kind == 'S') && t.find("<UA") != std::string::npos) order += "UA ";
        if ((f.kind == 'T' || f.kind == 'S') && t.find("<DISC") != std::string::npos) order += "DISC ";
        if (f.kind == 'C' || f.kind == 'd' || f.kind == 'T' || f.kind == 'S') {
            EXPECT_FALSE(f.data.empty());
            if (!f.data.empty()) {
                EXPECT_EQ(f.data.back(), 0) << f.kind << " " << t;
            }
        }
    }
    EXPECT_EQ(order, "SABM UA C DISC UA d ");
}

TEST_F(AgwServerTest, AConnectViaADigipeaterGoesAlongItsPath) {
    auto c = rig.connect();
    Bytes via(1 + 10, 0);
    via[0] = 1;
    std::memcpy(via.data() + 1, "W3DIG", 5);
    c->send('X', 0, "W1AGW");
    c->send('v', 0, "W1AGW", "W2BBB", via);
    ASSERT_TRUE(rig.tncGot(1));
    const Bytes sabm = rig.tnc.dataFrames().back();
    kvx::ax25::ParsedFrame f;
    ASSERT_TRUE(kvx::ax25::parseFrame(sabm.data(), sabm.size(), f));
    EXPECT_EQ(f.kind, kvx::ax25::FrameKind::SABM);
    EXPECT_EQ(f.source, kvx::test::callsign("W1AGW"));
    EXPECT_EQ(f.destination, kvx::test::callsign("W2BBB"));
    ASSERT_EQ(f.digipeaterCount, 1);
    EXPECT_EQ(f.digipeaters[0], kvx::test::callsign("W3DIG"));
    EXPECT_FALSE(f.repeated[0]);
}

TEST_F(AgwServerTest, AConnectThatCannotStartIsToldEndedAtOnce) {
    auto a = rig.connect();
    auto b = rig.connect();
    ASSERT_TRUE(registerCall(*a, "W1AGW"));
    struct Case {
        const char* what;
        uint8_t port;
        const char* from;
    };
    const Case cases[] = {
        {"a radio port the switch does not have", 5, "W1XYZ"},
        {"from a call another client registered", 0, "W1AGW"},
    };
    for (const Case& k : cases) {
        b->frames.clear();
        b->send('C', k.port, k.from, "W2BBB");
        EXPECT_TRUE(rig.until([&] { return b->first('d') != nullptr; }, {b.get()})) << k.what;
    }
    EXPECT_TRUE(rig.tnc.dataFrames().empty()) << "nothing went on the air";
}

// A far station calling reaches whoever has its called callsign: an AGW
// client that registered it, the host ports for the station's own, and
// nobody for a call nobody has.
TEST_F(AgwServerTest, ACallInGoesToWhoeverHasTheCalledCall) {
    auto c = rig.connect();
    ASSERT_TRUE(registerCall(*c, "W1AGW"));
    rig.kiss->setPortFlags(1, 2, 0);  // a host port, attached
    struct Case {
        const char* called;
        const char* caller;
        bool answered;
        bool toClient;
    };
    const Case cases[] = {
        {"W1AGW", "W2BBB", true, true},
        {Rig::kStation, "W2CCC", true, false},
        {"W9NUL", "W2DDD", false, false},
    };
    for (const Case& k : cases) {
        c->frames.clear();
        const size_t before = rig.tnc.dataFrames().size();
        rig.hear(frameFrom("SABM C P", k.caller, k.called));
        // An answer is waited for; the silence of no answer for a while.
        rig.until([&] { return rig.tnc.dataFrames().size() > before; }, {c.get()}, k.answered ? 2000 : 300);
        const auto sent = rig.tnc.dataFrames();
        const bool ua = sent.size() > before && kvx::test::describe(sent.back().data(), sent.back().size()) == "UA R F";
        EXPECT_EQ(ua, k.answered) << k.called;
        const Frame* told = c->first('C');
        EXPECT_EQ(told != nullptr, k.toClient) << k.called;
        if (told != nullptr) {
            EXPECT_EQ(told->from, k.caller);
            EXPECT_NE(told->text().find("*** CONNECTED To Station " + std::string(k.caller)), std::string::npos);
        }
    }
    const kvx::ax25::Link* hostLink = rig.kiss->station().link(rig.kiss->linkSlot(1));
    ASSERT_NE(hostLink, nullptr);
    EXPECT_EQ(hostLink->address().remote, kvx::test::callsign("W2CCC"));
}

TEST_F(AgwServerTest, UnprotoAndRawFramesGoOnTheAirAsAsked) {
    auto c = rig.connect();
    c->send('X', 0, "W1AGW");
    c->send('M', 0, "W1AGW", "CQ", bytesOf("plain"), 0xF0);
    Bytes via(1 + 20, 0);
    via[0] = 2;
    std::memcpy(via.data() + 1, "WIDE1-1", 7);
    std::memcpy(via.data() + 11, "WIDE2-2", 7);
    Bytes viaAndText = via;
    viaAndText.insert(viaAndText.end(), {'v', 'i', 'a'});
    c->send('V', 0, "W1AGW", "APRS", viaAndText, 0xF0);
    const Bytes raw = frameFrom("UI C", "W1AGW", "ID", bytesOf("raw"));
    Bytes k{0x00};
    k.insert(k.end(), raw.begin(), raw.end());
    c->send('K', 0, "", "", k);
    ASSERT_TRUE(rig.tncGot(3));
    const auto sent = rig.tnc.dataFrames();
    struct Expect {
        const char* destination;
        int digipeaters;
        const char* info;
    };
    const Expect expected[] = {{"CQ", 0, "plain"}, {"APRS", 2, "via"}, {"ID", 0, "raw"}};
    for (size_t i = 0; i < 3; ++i) {
        kvx::ax25::ParsedFrame f;
        ASSERT_TRUE(kvx::ax25::parseFrame(sent[i].data(), sent[i].size(), f)) << i;
        EXPECT_EQ(f.kind, kvx::ax25::FrameKind::UI);
        EXPECT_EQ(f.source, kvx::test::callsign("W1AGW"));
        EXPECT_EQ(f.destination, kvx::test::callsign(expected[i].destination));
        EXPECT_EQ(f.digipeaterCount, expected[i].digipeaters);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.info), f.infoLength), expected[i].info);
    }
    EXPECT_EQ(sent[2], raw) << "a raw frame goes out byte for byte";
}

// A D frame larger than the link can queue is taken as the link makes
// room: every byte goes out, in order, and nothing after it is read before.
TEST_F(AgwServerTest, DataMoreThanTheLinkQueuesIsTakenAsItMakesRoom) {
    auto c = rig.connect();
    linkUp(*c, "W1AGW");
    Bytes data(6000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>('a' + i % 26);
    c->send('D', 0, "W1AGW", "W2BBB", data, 0xF0);
    c->send('R');
    Bytes got;
    size_t seen = 1;  // the SABM
    int sent = 0;
    bool versionBeforeAll = false;
    bool heldAtSomePoint = false;
    for (int round = 0; round < 200 && got.size() < data.size(); ++round) {
        if (!rig.tncGot(seen + 1)) break;
        const auto frames = rig.tnc.dataFrames();
        for (; seen < frames.size(); ++seen) {
            const Bytes& f = frames[seen];
            if ((f[14] & 0x01) != 0) continue;  // not an I frame
            got.insert(got.end(), f.begin() + static_cast<long>(kvx::test::infoOffset(f.data(), f.size())), f.end());
            ++sent;
        }
        c->read();
        heldAtSomePoint = heldAtSomePoint || c->first('R') == nullptr;
        // The link queues what it has room for, and has at most a window of
        // frames on the air: beyond that, the rest of the data is still held.
        const size_t linkHolds = kvx::ax25::Link::kQueueSize + 4 * 128;
        versionBeforeAll = versionBeforeAll || (c->first('R') != nullptr && got.size() + linkHolds < data.size());
        rig.hear(frameFrom("RR r" + std::to_string(sent % 8) + " R", "W2BBB", "W1AGW"));
    }
    EXPECT_EQ(got, data);
    EXPECT_FALSE(versionBeforeAll) << "what came after the data waited for it";
    EXPECT_TRUE(heldAtSomePoint);
    EXPECT_TRUE(rig.until([&] { return c->first('R') != nullptr; }, {c.get()}));
}

TEST_F(AgwServerTest, AClientThatGoesAwayEndsItsLinks) {
    auto c = rig.connect();
    linkUp(*c, "W1AGW");
    c.reset();
    ASSERT_TRUE(rig.tncGot(2));
    EXPECT_EQ(rig.lastSent(), "DISC C P");
    EXPECT_EQ(rig.server->clientCount(), 0);
}

// A terminal's link and an AGW client's link to the same far station are
// two links: each frame goes to the one whose call it names.
TEST_F(AgwServerTest, LinksOfTheStationAndOfAClientToOneFarStationStayApart) {
    rig.kiss->setPortFlags(1, 2, 0);
    const std::string command = "C W2BBB\r";
    rig.kiss->sessionRequest(1, 1);
    rig.kiss->sendData(1, reinterpret_cast<const uint8_t*>(command.data()), static_cast<uint16_t>(command.size()));
    ASSERT_TRUE(rig.tncGot(1));
    rig.hear(frameFrom("UA R F", "W2BBB", Rig::kStation));
    auto c = rig.connect();
    linkUp(*c, "W1AGW");
    rig.hear(frameFrom("I s0 r0 C", "W2BBB", "W1AGW", bytesOf("for the client\r")));
    rig.hear(frameFrom("I s0 r0 C", "W2BBB", Rig::kStation, bytesOf("for the terminal\r")));
    ASSERT_TRUE(rig.until([&] { return c->first('D') != nullptr; }, {c.get()}));
    EXPECT_EQ(c->first('D')->text(), "for the client\r");
    std::string terminal;
    uint8_t buffer[350];
    rig.until([&] {
        while (const uint16_t n = rig.kiss->receiveData(1, buffer, sizeof buffer))
            terminal.append(reinterpret_cast<char*>(buffer), n);
        return terminal.find("for the terminal") != std::string::npos;
    });
    EXPECT_NE(terminal.find("for the terminal"), std::string::npos) << terminal;
    EXPECT_EQ(terminal.find("for the client"), std::string::npos) << terminal;
}

// Frames a radio port cannot take, and data for a link that is not up, are
// dropped as the air would drop them, but the log says so, once for each
// client.
TEST_F(AgwServerTest, WhatHasNowhereToGoIsToldOnceForTheClient) {
    auto c = rig.connect();
    Bytes k{0x00};
    const Bytes raw = frameFrom("UI C", "W1AGW", "ID", bytesOf("raw"));
    k.insert(k.end(), raw.begin(), raw.end());
    c->send('X', 0, "W1AGW");
    testing::internal::CaptureStderr();
    c->send('M', 5, "W1AGW", "CQ", bytesOf("nowhere"), 0xF0);
    c->send('K', 7, "", "", k);
    c->send('M', 5, "W1AGW", "CQ", bytesOf("nowhere again"), 0xF0);
    Bytes via(1 + 10, 0);
    via[0] = 1;
    std::memcpy(via.data() + 1, "WIDE1-1", 7);
    via.push_back('x');
    c->send('V', 255, "W1AGW", "APRS", via, 0xF0);  // as a program left to its defaults sends
    c->send('D', 0, "W1AGW", "W2BBB", bytesOf("no link\r"), 0xF0);
    c->send('D', 0, "W1AGW", "W2BBB", bytesOf("still none\r"), 0xF0);
    const bool answered = answersVersion(*c);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(answered);
    // Ports that do not exist are named as the client gave them.
    EXPECT_NE(log.find("to AGW port 5, and no such port exists (this station's AGW ports are 0 to 0"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("radio port 0"), std::string::npos) << log;
    for (const std::string line : {"no such port exists", "not up"}) {
        const size_t first = log.find(line);
        EXPECT_NE(first, std::string::npos) << line << "\n" << log;
        EXPECT_EQ(log.find(line, first + 1), std::string::npos) << line << "\n" << log;
    }
    EXPECT_TRUE(rig.tnc.dataFrames().empty());
}

}  // namespace

namespace {

// A client refused the station's own callsign, or one another client holds,
// cannot send from it by other means: every frame it sends goes out from a
// callsign it registered, and the others are refused, said once.
TEST_F(AgwServerTest, AClientSendsOnlyFromACallsignItRegistered) {
    testing::internal::CaptureStderr();
    auto holder = rig.connect();
    ASSERT_TRUE(registerCall(*holder, "W1OWN"));
    auto c = rig.connect();
    ASSERT_FALSE(registerCall(*c, Rig::kStation));
    ASSERT_TRUE(registerCall(*c, "W1AGW"));
    auto raw = [](const char* from) {
        Bytes k{0x00};
        const Bytes frame = frameFrom("UI C", from, "ID", bytesOf("raw"));
        k.insert(k.end(), frame.begin(), frame.end());
        return k;
    };
    Bytes via(1 + 10, 0);
    via[0] = 1;
    std::memcpy(via.data() + 1, "W3DIG", 5);
    Bytes viaAndText = via;
    viaAndText.push_back('x');
    struct Case {
        const char* what;
        std::string from;
        bool goes;
    };
    const Case cases[] = {
        {"the station's own", Rig::kStation, false},
        {"another client's", "W1OWN", false},
        {"one nobody registered", "W1XYZ", false},
        {"its own", "W1AGW", true},
    };
    for (const Case& k : cases) {
        struct Sent {
            char kind;
            Bytes data;
        };
        const Sent sent[] = {{'M', bytesOf("ui")}, {'V', viaAndText}, {'K', raw(k.from.c_str())}};
        for (const Sent& s : sent) {
            const size_t before = rig.tnc.dataFrames().size();
            c->send(s.kind, 0, s.kind == 'K' ? "" : k.from, s.kind == 'K' ? "" : "CQ", s.data, 0xF0);
            ASSERT_TRUE(answersVersion(*c)) << k.what << " " << s.kind;
            if (k.goes) {
                EXPECT_TRUE(rig.tncGot(before + 1)) << k.what << " " << s.kind;
            } else {
                rig.until([] { return false; }, {c.get()}, 50);
                EXPECT_EQ(rig.tnc.dataFrames().size(), before) << k.what << " " << s.kind << ": " << rig.lastSent();
            }
        }
        if (!k.goes) {
            for (const char kind : {'C', 'v'}) {
                const int ended = c->count('d');
                c->send(kind, 0, k.from, "W2BBB", kind == 'v' ? via : Bytes{});
                EXPECT_TRUE(rig.until([&] { return c->count('d') > ended; }, {c.get()})) << k.what << " " << kind;
            }
        }
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("may not register W1AAA: it is the station's own callsign, used by its host ports; take "
                       "another SSID, such as W1AAA-1"),
              std::string::npos)
        << log;
    const size_t first = log.find("has not registered");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("has not registered", first + 1), std::string::npos) << "said once for the client\n" << log;
    EXPECT_NE(log.find("the station's own"), std::string::npos) << log;
    EXPECT_EQ(rig.tnc.dataFrames().size(), 3u) << "only its own callsign's frames went out";
}

}  // namespace
