// Request heads as the station page's server reads them: what it takes,
// what it refuses (and as what), and the two small parsers beside it.
#include <gtest/gtest.h>

#include <string>

#include "switch/fronts/web/http_request.h"

namespace {

using kvx::web::HeadResult;

TEST(HttpRequest, HeadsAreTakenOrRefusedAsTheyDeserve) {
    struct Case {
        std::string head;
        HeadResult result;
        const char* path;
    };
    const std::string longPath = "GET /" + std::string(300, 'a') + " HTTP/1.1\r\n\r\n";
    const std::string longAuth = "GET / HTTP/1.1\r\nAuthorization: Basic " + std::string(600, 'A') + "\r\n\r\n";
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", HeadResult::Done, "/"},
        {"GET /status.json?x=1 HTTP/1.0\r\n\r\n", HeadResult::Done, "/status.json"},
        {"GET /events HTTP/1.1\nHost: localhost\n\n", HeadResult::Done, "/events"},
        {"HEAD /app.js HTTP/1.1\r\n\r\n", HeadResult::Done, "/app.js"},
        {"GET / HTTP/1.1\r\nHost: a\r\n", HeadResult::Incomplete, ""},
        {"GET / HTTP/1.1\r\n", HeadResult::Incomplete, ""},
        {"POST /status.json HTTP/1.1\r\nContent-Length: 3\r\n\r\n", HeadResult::NotGet, ""},
        {"DELETE / HTTP/1.1\r\n\r\n", HeadResult::NotGet, ""},
        {"get / HTTP/1.1\r\n\r\n", HeadResult::Malformed, ""},
        {"GET / HTTP/2.0\r\n\r\n", HeadResult::Malformed, ""},
        {"GET http://elsewhere/ HTTP/1.1\r\n\r\n", HeadResult::Malformed, ""},
        {"GET /a\x01 HTTP/1.1\r\n\r\n", HeadResult::Malformed, ""},
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", HeadResult::Malformed, ""},
        {"GET / HTTP/1.1\r\nX: 1\r\n folded\r\n\r\n", HeadResult::Malformed, ""},
        {std::string("\x16\x03\x01\x02\x00\x01\r\n\r\n", 10), HeadResult::Malformed, ""},  // a TLS hello
        {longPath, HeadResult::TooLong, ""},
        {longAuth, HeadResult::TooLong, ""},
    };
    for (const Case& c : cases) {
        kvx::web::RequestHead h;
        const HeadResult r = kvx::web::parseRequestHead(c.head.data(), c.head.size(), h);
        EXPECT_EQ(static_cast<int>(r), static_cast<int>(c.result)) << c.head;
        if (r == HeadResult::Done) {
            EXPECT_STREQ(h.path, c.path) << c.head;
            EXPECT_EQ(h.length, c.head.size()) << c.head;
        }
    }
}

TEST(HttpRequest, HeadersKeptAndTheHeadsLengthBeforeWhatFollows) {
    const std::string head =
        "GET /metrics HTTP/1.1\r\nhost: [::1]:8080\r\nAUTHORIZATION:  Basic d2ViOnNlY3JldA==  \r\n"
        "Accept: */*\r\n\r\nleftover";
    kvx::web::RequestHead h;
    ASSERT_EQ(kvx::web::parseRequestHead(head.data(), head.size(), h), HeadResult::Done);
    EXPECT_STREQ(h.host, "[::1]:8080");
    EXPECT_STREQ(h.authorization, "Basic d2ViOnNlY3JldA==");
    EXPECT_EQ(h.length, head.size() - 8);
    EXPECT_EQ(h.minorVersion, 1);
}

TEST(HttpRequest, HostWithoutItsPort) {
    const std::pair<const char*, const char*> cases[] = {
        {"127.0.0.1:8080", "127.0.0.1"}, {"localhost", "localhost"}, {"[::1]:8080", "::1"},
        {"[::1]", "::1"},                {"::1", "::1"},             {"evil.example:80", "evil.example"},
    };
    for (const auto& [host, want] : cases) {
        char out[kvx::web::kMaxHost + 1];
        kvx::web::hostWithoutPort(host, out);
        EXPECT_STREQ(out, want) << host;
    }
}

TEST(HttpRequest, BasicCredentials) {
    char user[16], password[16];
    ASSERT_TRUE(kvx::web::basicCredentials("Basic d2ViOnNlY3JldA==", user, sizeof user, password, sizeof password));
    EXPECT_STREQ(user, "web");
    EXPECT_STREQ(password, "secret");
    // A colon in the password stays in it.
    ASSERT_TRUE(kvx::web::basicCredentials("basic dTphOmI=", user, sizeof user, password, sizeof password));
    EXPECT_STREQ(user, "u");
    EXPECT_STREQ(password, "a:b");
    for (const char* bad : {"Bearer abc", "Basic !!!!", "Basic bm9jb2xvbg==", "Basic d2ViOnNlY3JldA==x",
                            "Basic YWFhYWFhYWFhYWFhYWFhYWFhYWE6eA=="}) {
        EXPECT_FALSE(kvx::web::basicCredentials(bad, user, sizeof user, password, sizeof password)) << bad;
    }
}

}  // namespace
