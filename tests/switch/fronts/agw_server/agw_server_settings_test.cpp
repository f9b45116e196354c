// [agw_server] and its password file: what turns the server on, what is
// refused at start-up and why, and the login a client must make when the
// settings ask for one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/switch/fronts/agw_server/agw_server_rig.h"
#include "switch/fronts/agw_server/agw_server_settings.h"

namespace {

using agwtest::Client;
using agwtest::Rig;
using agwtest::bytesOf;
using kvx::test::Bytes;

// Made with: openssl passwd -6 -salt saltsalt 'radio secret'
constexpr const char* kHash =
    "$6$saltsalt$i68YJl0eCtvhGmnfI6UcHn1z8pnNdeLb7H0TN/DqF43HMVcYbcsojVYGBJcvTI4P5u0PTSHixcWLfNWTH9h1r0";
constexpr const char* kPassword = "radio secret";

std::string passwordFile(const char* name, const std::string& text, mode_t mode) {
    const std::string path = testing::TempDir() + name;
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
}

struct Outcome {
    bool ok;
    kvx::AgwServerSettings settings;
    std::string error;
};

Outcome read(const std::string& toml) {
    kvx::SwitchSettings s;
    Outcome o;
    if (!kvx::parseSettings(toml, "k.toml", s, o.error)) return {false, {}, o.error};
    kvx::AgwPasswords passwords;
    o.ok = kvx::readAgwServerSettings(s, o.settings, passwords, o.error);
    return o;
}

TEST(AgwServerSettings, TheTableTurnsTheServerOnWithItsValues) {
    const Outcome absent = read("backend = \"kiss\"\n");
    ASSERT_TRUE(absent.ok) << absent.error;
    EXPECT_FALSE(absent.settings.enabled);

    const Outcome defaults = read("backend = \"kiss\"\n[agw_server]\n");
    ASSERT_TRUE(defaults.ok) << defaults.error;
    EXPECT_TRUE(defaults.settings.enabled);
    EXPECT_EQ(defaults.settings.host, "127.0.0.1");
    EXPECT_EQ(defaults.settings.port, 8000);

    const std::string file = passwordFile("agw_users_ok", std::string("w1abc:") + kHash + "\n", 0600);
    const Outcome all = read("backend = \"kiss\"\n[agw_server]\nlisten = \"0.0.0.0:8010\"\npassword_file = \"" +
                             file + "\"\nmax_clients = 3\nmax_clients_per_address = 2\nclient_queue_bytes = 8192\n");
    ASSERT_TRUE(all.ok) << all.error;
    EXPECT_EQ(all.settings.host, "0.0.0.0");
    EXPECT_EQ(all.settings.port, 8010);
    EXPECT_EQ(all.settings.maxClients, 3);
    EXPECT_EQ(all.settings.maxClientsPerAddress, 2);
    EXPECT_EQ(defaults.settings.maxClientsPerAddress, 8);
    EXPECT_EQ(all.settings.clientQueueBytes, 8192u);
}

TEST(AgwServerSettings, WhatCannotBeServedSafelyIsRefusedWithItsCause) {
    const std::string shared = passwordFile("agw_users_shared", std::string("w1abc:") + kHash + "\n", 0644);
    const std::string clear = passwordFile("agw_users_clear", "w1abc:radio secret\n", 0600);
    struct Case {
        std::string toml;
        const char* cause;
    };
    const Case cases[] = {
        {"backend = \"kiss\"\n[agw_server]\nlisten = \"0.0.0.0:8000\"\n", "outside loopback"},
        {"backend = \"kiss\"\n[agw_server]\nlisten = \"[::]:8000\"\n", "outside loopback"},
        {"backend = \"agw\"\n[agw_server]\n", "station's own link layer"},
        {"backend = \"resident\"\n[agw_server]\n", "station's own link layer"},
        {"backend = \"kiss\"\n[agw_server]\nlisten = \"8000\"\n", "must be address:port"},
        {"backend = \"kiss\"\n[agw_server]\nmax_clients = 0\n", "max_clients"},
        {"backend = \"kiss\"\n[agw_server]\nmax_clients_per_address = 0\n", "max_clients_per_address"},
        {"backend = \"kiss\"\n[agw_server]\nclient_queue_bytes = 100\n", "client_queue_bytes"},
        {"backend = \"kiss\"\n[agw_server]\nlisten = \"127.0.0.1:8000\"\npassword = \"x\"\n", "password"},
        {"backend = \"kiss\"\n[agw_server]\npassword_file = \"" + shared + "\"\n", "others may open"},
        {"backend = \"kiss\"\n[agw_server]\npassword_file = \"" + clear + "\"\n", "not one crypt(3) knows"},
        {"backend = \"kiss\"\nagw_server = 3\n", "must be a table"},
    };
    for (const Case& c : cases) {
        const Outcome o = read(c.toml);
        EXPECT_FALSE(o.ok) << c.toml;
        EXPECT_NE(o.error.find(c.cause), std::string::npos) << c.toml << " -> " << o.error;
    }
}

TEST(AgwServerSettings, LoopbackIsTheMachinesOwnAddressesOnly) {
    struct Case {
        const char* host;
        bool loopback;
    };
    const Case cases[] = {{"127.0.0.1", true}, {"127.1.2.3", true}, {"::1", true},      {"localhost", true},
                          {"0.0.0.0", false},  {"::", false},       {"10.0.0.1", false}, {"example.org", false}};
    for (const Case& c : cases) EXPECT_EQ(kvx::loopbackHost(c.host), c.loopback) << c.host;
}

TEST(AgwPasswords, APasswordIsCheckedAgainstItsUsersHash) {
    kvx::AgwPasswords p;
    std::string error;
    ASSERT_TRUE(p.parse(std::string("# the station's logins\n\nw1abc:") + kHash + "\r\n", "users", error)) << error;
    struct Case {
        const char* user;
        const char* password;
        bool good;
    };
    const Case cases[] = {{"w1abc", kPassword, true},
                          {"w1abc", "radio secreT", false},
                          {"w1abc", "", false},
                          {"w2xyz", kPassword, false},
                          {"", kPassword, false}};
    for (const Case& c : cases) EXPECT_EQ(p.check(c.user, c.password), c.good) << c.user << "/" << c.password;
}

// With a password file, a client may ask the version before it logs in and
// nothing else; a wrong login ends it.
class AgwLogin : public ::testing::Test {
protected:
    static kvx::AgwServerSettings loginSettings() {
        kvx::AgwServerSettings s;
        s.passwordFile = "users";
        return s;
    }
    void SetUp() override {
        ASSERT_TRUE(rig.opened);
        std::string error;
        ASSERT_TRUE(rig.passwords.parse(std::string("w1abc:") + kHash + "\n", "users", error)) << error;
    }
    static Bytes login(const std::string& user, const std::string& password) {
        Bytes b(510, 0);
        std::memcpy(b.data(), user.data(), user.size());
        std::memcpy(b.data() + 255, password.data(), password.size());
        return b;
    }

    Rig rig{loginSettings()};
};

TEST_F(AgwLogin, OnlyTheVersionComesBeforeTheLogin) {
    struct Case {
        const char* what;
        std::vector<Bytes> requests;
        bool dropped;
    };
    const Case cases[] = {
        {"the version alone", {agwtest::agwFrame('R')}, false},
        {"a registration before logging in", {agwtest::agwFrame('X', 0, "W1AGW")}, true},
        {"a wrong password", {agwtest::agwFrame('P', 0, "", "", login("w1abc", "guess"))}, true},
        {"a user not in the file", {agwtest::agwFrame('P', 0, "", "", login("w9zzz", kPassword))}, true},
        {"the right login, then a registration",
         {agwtest::agwFrame('P', 0, "", "", login("w1abc", kPassword)), agwtest::agwFrame('X', 0, "W1AGW")},
         false},
    };
    for (const Case& c : cases) {
        // A failed login makes the next from the address wait; each case
        // comes after that wait.
        rig.monotonic.advance(kvx::AgwServer::kLongestPenaltyMs);
        auto client = rig.connect();
        for (const Bytes& r : c.requests) client->send(r);
        client->send('R');
        rig.until([&] { return client->closed() || client->count('R') >= 1; }, {client.get()});
        EXPECT_EQ(client->closed(), c.dropped) << c.what;
        EXPECT_EQ(client->first('X') != nullptr, c.requests.back()[4] == 'X' && !c.dropped) << c.what;
    }
}

}  // namespace
