// [web]: what turns the station page on, what each key sets, and what is
// refused at start-up and why (an address outside loopback without a
// password file above all).
#include <gtest/gtest.h>

#include "switch/fronts/web/web_settings.h"

namespace {

struct Outcome {
    bool ok;
    kvx::WebSettings settings;
    std::string error;
};

Outcome read(const std::string& toml) {
    kvx::SwitchSettings s;
    kvx::AgwPasswords passwords;
    Outcome o{};
    if (!kvx::parseSettings(toml, "k.toml", s, o.error)) return {false, {}, o.error};
    o.ok = kvx::readWebSettings(s, o.settings, passwords, o.error);
    return o;
}

TEST(WebSettings, TheTableTurnsThePageOnWithItsValues) {
    const Outcome absent = read("backend = \"sim\"\n");
    ASSERT_TRUE(absent.ok) << absent.error;
    EXPECT_FALSE(absent.settings.enabled);

    const Outcome defaults = read("backend = \"sim\"\n[web]\n");
    ASSERT_TRUE(defaults.ok) << defaults.error;
    EXPECT_TRUE(defaults.settings.enabled);
    EXPECT_EQ(defaults.settings.host, "127.0.0.1");
    EXPECT_EQ(defaults.settings.port, 8080);
    EXPECT_TRUE(defaults.settings.passwordFile.empty());

    const Outcome all =
        read("backend = \"kiss\"\n[web]\nlisten = \"[::1]:9090\"\nmax_clients = 5\nclient_queue_bytes = 200000\n");
    ASSERT_TRUE(all.ok) << all.error;
    EXPECT_EQ(all.settings.host, "::1");
    EXPECT_EQ(all.settings.port, 9090);
    EXPECT_EQ(all.settings.maxClients, 5);
    EXPECT_EQ(all.settings.clientQueueBytes, 200000u);
}

TEST(WebSettings, WhatCannotBeServedSafelyIsRefusedWithItsCause) {
    struct Case {
        std::string toml;
        const char* cause;
    };
    const Case cases[] = {
        {"backend = \"sim\"\n[web]\nlisten = \"0.0.0.0:8080\"\n", "outside loopback"},
        {"backend = \"sim\"\n[web]\nlisten = \"192.0.2.1:8080\"\n", "give a password_file"},
        {"backend = \"sim\"\n[web]\nlisten = \"127.0.0.1:8080\"\npassword_file = \"/nonexistent/web-users\"\n",
         "/nonexistent/web-users"},
        {"backend = \"sim\"\n[web]\nlisten = \"8080\"\n", "must be address:port"},
        {"backend = \"sim\"\n[web]\nmax_clients = 0\n", "max_clients"},
        {"backend = \"sim\"\n[web]\nclient_queue_bytes = 1024\n", "client_queue_bytes"},
        {"backend = \"sim\"\n[web]\nport = 3\n", "port"},
        {"backend = \"agw\"\n[agw]\n[web]\n", "kiss or sim backend"},
        {"backend = \"sim\"\nweb = 1\n", "must be a table"},
    };
    for (const Case& c : cases) {
        const Outcome o = read(c.toml);
        EXPECT_FALSE(o.ok) << c.toml;
        EXPECT_NE(o.error.find(c.cause), std::string::npos) << c.toml << "\n" << o.error;
    }
}

}  // namespace
