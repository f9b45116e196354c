// The AGW server's places against clients that would hold them: one that
// makes no first request, or does not log in where a login is asked for,
// is let go at its deadline; one address cannot take every place.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "tests/switch/fronts/agw_server/agw_server_rig.h"

namespace {

using agwtest::Client;
using agwtest::Rig;

// Made with: openssl passwd -6 -salt saltsalt 'radio secret'
constexpr const char* kHash =
    "$6$saltsalt$i68YJl0eCtvhGmnfI6UcHn1z8pnNdeLb7H0TN/DqF43HMVcYbcsojVYGBJcvTI4P5u0PTSHixcWLfNWTH9h1r0";

std::unique_ptr<Client> connectFrom(Rig& rig, const char* address) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) return nullptr;
    if (!rig.server->adopt(fds[0], address, address)) {
        ::close(fds[1]);
        return nullptr;
    }
    return std::make_unique<Client>(fds[1]);
}

TEST(AgwPlaces, ClientsThatDoNotSpeakOrLogInAreLetGoAtTheirDeadline) {
    struct Case {
        const char* what;
        bool login;          // the settings ask for one
        char request;        // what the client sends at once; 0 nothing
        uint64_t afterMs;    // how long after its connect it is looked at
        bool dropped;
    };
    const uint64_t first = kvx::AgwServer::kFirstRequestMs, login = kvx::AgwServer::kLoginMs;
    const Case cases[] = {
        {"silent, just before the first deadline", false, 0, first - 100, false},
        {"silent, at the first deadline", false, 0, first, true},
        {"a version request, no login asked", false, 'R', login + 1000, false},
        {"a version request, no login made", true, 'R', login, true},
        {"a version request, before the login deadline", true, 'R', login - 100, false},
        {"silent, a login asked", true, 0, first, true},
    };
    for (const Case& c : cases) {
        kvx::AgwServerSettings s;
        if (c.login) s.passwordFile = "users";
        Rig rig(s);
        ASSERT_TRUE(rig.opened);
        std::string error;
        ASSERT_TRUE(rig.passwords.parse(std::string("w1abc:") + kHash + "\n", "users", error)) << error;
        auto client = rig.connect();
        ASSERT_NE(client, nullptr);
        if (c.request != 0) {
            client->send(c.request);
            ASSERT_TRUE(rig.until([&] { return client->count(c.request) >= 1; }, {client.get()})) << c.what;
        }
        rig.advanceMs(c.afterMs);
        rig.step();
        client->read();
        EXPECT_EQ(client->closed(), c.dropped) << c.what;
        EXPECT_EQ(rig.server->clientCount(), c.dropped ? 0 : 1) << c.what;
    }
}

TEST(AgwPlaces, OneAddressCannotTakeEveryPlace) {
    kvx::AgwServerSettings s;
    s.maxClients = 6;
    s.maxClientsPerAddress = 4;
    Rig rig(s);
    ASSERT_TRUE(rig.opened);
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(connectFrom(rig, "192.0.2.1"));
        ASSERT_NE(held.back(), nullptr) << "client " << i << " from the one address";
    }
    EXPECT_EQ(connectFrom(rig, "192.0.2.1"), nullptr) << "a fifth from the same address";
    auto other = connectFrom(rig, "192.0.2.2");
    ASSERT_NE(other, nullptr) << "another address still finds a place";
    held.pop_back();  // one of the first goes
    rig.until([&] { return rig.server->clientCount() == 4; });
    EXPECT_NE(connectFrom(rig, "192.0.2.1"), nullptr) << "its place is free again for that address";
}

}  // namespace
