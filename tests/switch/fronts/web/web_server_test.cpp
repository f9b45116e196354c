// The station page's server over the simulator: what each request is
// answered, what is refused and as what, the deadline on a request head,
// the live monitor (hostile radio text reaching the page as text alone),
// a browser that never reads its event stream let go while another keeps
// its own, and the login a password file asks for.
#include <crypt.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/switch/fronts/web/web_rig.h"

namespace {

using webtest::Browser;
using webtest::Rig;

// A whole answer, the server having closed the connection after it.
bool answered(Rig& rig, Browser& b) { return rig.until([&] { return b.closed(); }, {&b}); }

TEST(WebServer, EachRequestIsAnsweredOrRefusedAsItDeserves) {
    struct Case {
        std::string request;
        int status;
        const char* has;  // in the head or the body
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", 200, "<script src=\"/app.js\" defer></script>"},
        {"GET / HTTP/1.1\r\nHost: localhost:8080\r\n\r\n", 200, "Content-Security-Policy: default-src 'none'"},
        {"GET /app.js HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", 200, "Content-Type: text/javascript"},
        {"GET /app.css HTTP/1.0\r\n\r\n", 200, "Content-Type: text/css"},
        {"GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200, "\"station\":\"N0CALL\""},
        {"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200, "kvxswitch_frames_heard_total{port=\"1\"} "},
        {"HEAD /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200, "Content-Type: application/json"},
        {"GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 404, "no such page"},
        {"POST /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}", 405, "Allow: GET, HEAD"},
        // A page of another site whose name was made to resolve here.
        {"GET /status.json HTTP/1.1\r\nHost: rebound.example:8080\r\n\r\n", 403, "by the switch's address"},
        {"HELLO\r\n\r\n", 400, "not an HTTP/1 request"},
        {"GET /" + std::string(300, 'x') + " HTTP/1.1\r\n\r\n", 414, ""},
        {"GET / HTTP/1.1\r\nX: " + std::string(5000, 'x'), 431, ""},
    };
    Rig rig;
    ASSERT_TRUE(rig.opened);
    for (const Case& c : cases) {
        auto b = rig.connect();
        ASSERT_NE(b, nullptr);
        b->send(c.request);
        ASSERT_TRUE(answered(rig, *b)) << c.request.substr(0, 60) << "\n" << b->got;
        EXPECT_EQ(b->status(), c.status) << c.request.substr(0, 60) << "\n" << b->got.substr(0, 300);
        EXPECT_TRUE(b->has(c.has)) << c.request.substr(0, 60) << "\n" << b->got.substr(0, 600);
        EXPECT_TRUE(b->has("X-Content-Type-Options: nosniff")) << c.request.substr(0, 60);
    }
    // HEAD has the head alone.
    auto head = rig.connect();
    head->send("HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(answered(rig, *head));
    EXPECT_EQ(head->body(), "");
    EXPECT_EQ(rig.server->clientCount(), 0);
}

TEST(WebServer, AHeadNotWholeByItsDeadlineIsLetGo) {
    Rig rig;
    auto slow = rig.connect();
    auto quick = rig.connect();
    slow->send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    rig.advanceMs(kvx::WebServer::kHeadDeadlineMs - 100);
    slow->read();
    EXPECT_FALSE(slow->closed());
    quick->get("/status.json");
    ASSERT_TRUE(answered(rig, *quick));
    EXPECT_EQ(quick->status(), 200);
    rig.advanceMs(200);
    ASSERT_TRUE(rig.until([&] { return slow->closed(); }, {slow.get()}));
    EXPECT_EQ(slow->got, "");
    EXPECT_EQ(rig.server->clientCount(), 0);
}

TEST(WebServer, HostileRadioTextReachesTheStreamAsEscapedGlyphs) {
    Rig rig;
    auto b = rig.connect();
    b->get("/events");
    ASSERT_TRUE(rig.until([&] { return b->has("retry: 2000"); }, {b.get()}));
    EXPECT_TRUE(b->has("Content-Type: text/event-stream"));
    const std::string hostile = std::string("<script>alert(1)</script>\x1b[2J\x1b]0;owned\x07 <img src=x onerror=y> ") +
                                "\xff\xfe\xc3\x28 \"\\ & end";
    ASSERT_TRUE(rig.core().sendUnprotoFrom(1, kvx::test::callsign("N0CALL"), kvx::test::callsign("CQ"), {}, 0xF0,
                                           reinterpret_cast<const uint8_t*>(hostile.data()), hostile.size()));
    ASSERT_TRUE(rig.until([&] { return b->has("end\"]}"); }, {b.get()})) << b->got;
    const std::string events = b->body();
    // The frame line as the terminal's monitor writes it, and its text.
    EXPECT_NE(events.find("T N0CALL\\u003eCQ Port=1 \\u003cUI C\\u003e:"), std::string::npos) << events;
    EXPECT_NE(events.find("\\u003cscript\\u003ealert(1)\\u003c/script\\u003e"), std::string::npos) << events;
    // The monitor drops control bytes, as the terminal's does: ESC and BEL
    // are gone, what they led stays as text.
    EXPECT_NE(events.find("\\u003c/script\\u003e[2J]0;owned \\u003cimg src=x onerror=y\\u003e"), std::string::npos)
        << events;
    // Bytes above 0x7F are their glyphs: no-break space, black square, then
    // the two cells of a broken UTF-8 sequence.
    EXPECT_NE(events.find("\xc2\xa0\xe2\x96\xa0\xe2\x94\x9c("), std::string::npos) << events;
    EXPECT_NE(events.find("\\\"\\\\ \\u0026 end"), std::string::npos) << events;
    // Nothing that a page could take for markup or a terminal for a control.
    for (const char c : events) {
        const auto u = static_cast<unsigned char>(c);
        EXPECT_TRUE(c == '\n' || (u >= 0x20 && u != 0x7F && c != '<' && c != '>' && c != '&'))
            << "byte " << static_cast<int>(u);
    }
    // And valid UTF-8 throughout.
    for (size_t i = 0; i < events.size();) {
        const auto u = static_cast<unsigned char>(events[i]);
        const size_t n = u < 0x80 ? 1 : (u >> 5) == 6 ? 2 : (u >> 4) == 14 ? 3 : 0;
        ASSERT_NE(n, 0u) << "at " << i;
        for (size_t k = 1; k < n; ++k)
            ASSERT_EQ(static_cast<unsigned char>(events[i + k]) >> 6, 2u) << "at " << i;
        i += n;
    }
}

TEST(WebServer, AStreamThatIsNeverReadIsLetGoAndTheOthersKeepTheirs) {
    kvx::WebSettings settings;
    settings.clientQueueBytes = 128 * 1024;
    kvx::SimSettings sim = Rig::quiet();
    sim.bitRate = 0;  // frames take no air: the flood reaches the monitor as fast as it is sent
    Rig rig(settings, sim);
    auto stuck = rig.connect(4096);
    auto reader = rig.connect();
    stuck->get("/events");
    reader->get("/events");
    ASSERT_TRUE(rig.until([&] { return rig.server->streamCount() == 2; }, {reader.get()}));
    // Far more than the stuck one's queue and socket hold.
    const std::string text(200, 'x');
    int sent = 0;
    for (int round = 0; round < 400 && rig.server->streamCount() == 2; ++round) {
        for (int k = 0; k < 8; ++k) {
            const std::string numbered = std::to_string(sent) + " " + text;
            if (rig.core().sendUnprotoFrom(1, kvx::test::callsign("N0CALL"), kvx::test::callsign("CQ"), {}, 0xF0,
                                           reinterpret_cast<const uint8_t*>(numbered.data()), numbered.size()))
                ++sent;
        }
        rig.advanceMs(50);
        reader->read();
    }
    EXPECT_EQ(rig.server->streamCount(), 1);
    EXPECT_EQ(rig.server->counts().droppedStreams, 1u);
    // The one that reads has every frame, the last included.
    const std::string last = std::to_string(sent - 1) + " " + text;
    ASSERT_TRUE(rig.until([&] { return reader->has(last); }, {reader.get()}));
    EXPECT_FALSE(reader->closed());
    stuck->read();
    EXPECT_TRUE(stuck->closed() || !stuck->has(last));
}

TEST(WebServer, APasswordFileAsksEveryRequestToLogInAndAFailureMakesItsAddressWait) {
    crypt_data work{};
    const std::string hash = ::crypt_r("radio secret", "$6$saltsalt$", &work);
    kvx::WebSettings settings;
    settings.passwordFile = "users";
    settings.port = 0;  // the listener is opened, at a port the system picks
    Rig rig(settings);
    std::string error;
    ASSERT_TRUE(rig.passwords.parse("web:" + hash + "\n", "users", error)) << error;
    ASSERT_TRUE(rig.server->open(error)) << error;  // starts the login thread
    struct Case {
        const char* authorization;
        int status;
        uint64_t waitAfterMs;  // of the clock before the next case
    };
    constexpr uint64_t kFirst = kvx::LoginPenalties::kFirstMs;
    // "web:radio secret", "web:wrong", "nobody:radio secret"
    const char* right = "Basic d2ViOnJhZGlvIHNlY3JldA==";
    const Case cases[] = {
        {nullptr, 401, 0},
        {"Basic !!", 401, 0},                       // no credentials: nothing to check, nothing to pay
        {"Basic d2ViOndyb25n", 401, 0},             // a wrong password: its address waits a second
        {right, 429, kFirst},                       // even the right one, until then
        {"Basic bm9ib2R5OnJhZGlvIHNlY3JldA==", 401, 2 * kFirst},  // an unknown user: two seconds
        {right, 200, 0},
        {right, 200, 0},                            // remembered, asked again
    };
    for (const Case& c : cases) {
        auto b = rig.connect();
        std::string headers = "Host: station.example\r\n";
        if (c.authorization != nullptr) headers += std::string("Authorization: ") + c.authorization + "\r\n";
        b->get("/status.json", headers);
        const char* what = c.authorization != nullptr ? c.authorization : "none";
        ASSERT_TRUE(rig.until([&] { return b->closed(); }, {b.get()}, 5000)) << what;
        EXPECT_EQ(b->status(), c.status) << what;
        EXPECT_EQ(b->has("\"station\""), c.status == 200) << what;
        if (c.status == 401) {
            EXPECT_TRUE(b->has("WWW-Authenticate: Basic realm=\"kvxswitch\"")) << b->got;
        }
        if (c.status == 429) {
            EXPECT_TRUE(b->has("Retry-After: 1\r\n")) << b->got;
        }
        rig.monotonic.advance(c.waitAfterMs);
    }
    EXPECT_EQ(rig.server->counts().unauthorized, 3u);
}

}  // namespace
