// [kiss_server]: what turns the server on, what each key sets, and what is
// refused at start-up and why (an address outside loopback above all, since
// KISS has no login).
#include <gtest/gtest.h>

#include "switch/fronts/kiss_server/kiss_server_settings.h"

namespace {

struct Outcome {
    bool ok;
    kvx::KissServerSettings settings;
    std::string error;
};

Outcome read(const std::string& toml) {
    kvx::SwitchSettings s;
    Outcome o{};
    if (!kvx::parseSettings(toml, "k.toml", s, o.error)) return {false, {}, o.error};
    o.ok = kvx::readKissServerSettings(s, o.settings, o.error);
    return o;
}

TEST(KissServerSettings, TheTableTurnsTheServerOnWithItsValues) {
    const Outcome absent = read("backend = \"kiss\"\n");
    ASSERT_TRUE(absent.ok) << absent.error;
    EXPECT_FALSE(absent.settings.enabled);

    const Outcome defaults = read("backend = \"sim\"\n[kiss_server]\n");
    ASSERT_TRUE(defaults.ok) << defaults.error;
    EXPECT_TRUE(defaults.settings.enabled);
    EXPECT_EQ(defaults.settings.host, "127.0.0.1");
    EXPECT_EQ(defaults.settings.port, 8001);
    EXPECT_EQ(defaults.settings.radioPort, 0);
    EXPECT_FALSE(defaults.settings.allowRemote);
    EXPECT_FALSE(defaults.settings.passParameters);

    const Outcome all = read(
        "backend = \"kiss\"\n[kiss_server]\nlisten = \"0.0.0.0:8101\"\nallow_remote = true\nport = 3\n"
        "pass_parameters = true\nmax_clients = 5\nclient_queue_bytes = 8192\nmax_frames_queued = 2\n");
    ASSERT_TRUE(all.ok) << all.error;
    EXPECT_EQ(all.settings.host, "0.0.0.0");
    EXPECT_EQ(all.settings.port, 8101);
    EXPECT_TRUE(all.settings.allowRemote);
    EXPECT_EQ(all.settings.radioPort, 3);
    EXPECT_TRUE(all.settings.passParameters);
    EXPECT_EQ(all.settings.maxClients, 5);
    EXPECT_EQ(all.settings.clientQueueBytes, 8192u);
    EXPECT_EQ(all.settings.maxFramesQueued, 2);

    for (const char* loopback : {"127.0.0.1:8001", "127.1.2.3:8001", "[::1]:8001", "localhost:8001"}) {
        const Outcome o = read(std::string("backend = \"kiss\"\n[kiss_server]\nlisten = \"") + loopback + "\"\n");
        EXPECT_TRUE(o.ok) << loopback << ": " << o.error;
    }
}

TEST(KissServerSettings, WhatCannotBeServedSafelyIsRefusedWithItsCause) {
    struct Case {
        std::string toml;
        const char* cause;
    };
    const Case cases[] = {
        {"backend = \"kiss\"\n[kiss_server]\nlisten = \"0.0.0.0:8001\"\n", "outside loopback"},
        {"backend = \"kiss\"\n[kiss_server]\nlisten = \"[::]:8001\"\n", "outside loopback"},
        {"backend = \"kiss\"\n[kiss_server]\nlisten = \"192.0.2.7:8001\"\nallow_remote = false\n", "allow_remote"},
        {"backend = \"kiss\"\n[kiss_server]\nallow_remote = \"yes\"\n", "true or false"},
        {"backend = \"kiss\"\n[kiss_server]\npass_parameters = 1\n", "true or false"},
        {"backend = \"agw\"\n[kiss_server]\n", "station's own radio ports"},
        {"backend = \"resident\"\n[kiss_server]\n", "station's own radio ports"},
        {"backend = \"kiss\"\n[kiss_server]\nlisten = \"8001\"\n", "must be address:port"},
        {"backend = \"kiss\"\n[kiss_server]\nport = 0\n", "port"},
        {"backend = \"kiss\"\n[kiss_server]\nport = 17\n", "port"},
        {"backend = \"kiss\"\n[kiss_server]\nmax_clients = 65\n", "max_clients"},
        {"backend = \"kiss\"\n[kiss_server]\nclient_queue_bytes = 100\n", "client_queue_bytes"},
        {"backend = \"kiss\"\n[kiss_server]\nmax_frames_queued = 0\n", "max_frames_queued"},
        {"backend = \"kiss\"\n[kiss_server]\npassword_file = \"x\"\n", "password_file"},
        {"backend = \"kiss\"\nkiss_server = 1\n", "must be a table"},
    };
    for (const Case& c : cases) {
        const Outcome o = read(c.toml);
        EXPECT_FALSE(o.ok) << c.toml;
        EXPECT_NE(o.error.find(c.cause), std::string::npos) << c.toml << " -> " << o.error;
    }
}

}  // namespace
