// The TCP client of the AGW and KISS backends against a loopback listener
// on 127.0.0.1 only, as a software TNC that listens on IPv4 alone: every
// address of a name is tried in turn, the name is looked up again at every
// start, and a failure names the host, the port and each address's cause.
#include "switch/net/tcp_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/switch/agw_tnc/fake_agw_server.h"
#include "switch/radios/kiss/kiss_port.h"
#include "tests/support/loopback_listener.h"
#include "tests/switch/net/fake_resolver.h"

namespace {

using kvxtest::eventually;
using kvxtest::FakeResolver;

struct Listener {
    kvxtest::LoopbackListener tcp{[](std::string& pending, int) { pending.clear(); }};
};

// Polls as the terminal's loop does, until the client is open or has given up.
bool connectByPolling(kvx::TcpClient& client, std::string& error) {
    if (!client.start(error)) return false;
    bool going = true;
    eventually([&] { return !going || client.isOpen(); }, [&] { going = client.progress(0, error); });
    return client.isOpen();
}

TEST(TcpClient, TriesEveryAddressOfTheName) {
    Listener server;
    const struct {
        const char* name;
        std::vector<std::string> addresses;
        bool waits;  // the presence check's bounded wait instead of polling
    } cases[] = {
        {"::1 first, as the hosts file of a stock system has it", {"::1", "127.0.0.1"}, false},
        {"the same, waited for", {"::1", "127.0.0.1"}, true},
        {"a refused IPv4 address first", {"127.0.0.2", "127.0.0.1"}, false},
        {"the server's address alone", {"127.0.0.1"}, true},
    };
    int connections = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeResolver resolver({{c.addresses, "", 2}});
        kvx::TcpClient client(&resolver);
        client.setServer("localhost", server.tcp.port());
        std::string error;
        if (c.waits) {
            ASSERT_TRUE(client.start(error)) << error;
            ASSERT_TRUE(client.progress(2000, error)) << error;
            EXPECT_TRUE(client.isOpen());
        } else {
            EXPECT_TRUE(connectByPolling(client, error)) << error;
        }
        EXPECT_GE(client.fd(), 0);
        ++connections;
        EXPECT_TRUE(eventually([&] { return server.tcp.connections() == connections; }));
    }
}

TEST(TcpClient, AFailureNamesTheHostThePortAndEachCause) {
    Listener server;
    const std::string port = std::to_string(server.tcp.port());
    const struct {
        const char* name;
        FakeResolver::Answer answer;
        std::vector<std::string> said;  // in this order
    } cases[] = {
        {"every address refused",
         {{"::1", "127.0.0.2"}, "", 0},
         {"cannot connect to localhost port " + port + ": ::1: ", "; 127.0.0.2: Connection refused"}},
        {"a name with no address", {{}, "Name or service not known", 1}, {"cannot look up localhost: Name or service not known"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeResolver resolver({c.answer});
        kvx::TcpClient client(&resolver);
        client.setServer("localhost", server.tcp.port());
        std::string error;
        EXPECT_FALSE(connectByPolling(client, error));
        size_t at = 0;
        for (const std::string& part : c.said) {
            at = error.find(part, at);
            EXPECT_NE(at, std::string::npos) << "\"" << part << "\" in: " << error;
        }
        EXPECT_EQ(client.state(), kvx::TcpClient::State::Closed);
        EXPECT_EQ(client.fd(), -1);
    }
    EXPECT_EQ(server.tcp.connections(), 0);
}

TEST(TcpClient, TheNameIsLookedUpAgainAtEveryStart) {
    Listener server;
    FakeResolver resolver({{{}, "Temporary failure in name resolution", 0}, {{"127.0.0.1"}, "", 0}});
    kvx::TcpClient client(&resolver);
    client.setServer("tnc", server.tcp.port());
    std::string error;
    EXPECT_FALSE(connectByPolling(client, error));
    EXPECT_EQ(error, "cannot look up tnc: Temporary failure in name resolution");
    EXPECT_TRUE(connectByPolling(client, error)) << error;
    EXPECT_EQ(resolver.hosts, (std::vector<std::string>{"tnc", "tnc"}));
}

// The system's own resolver (only "localhost", which the hosts file
// answers: no test asks a name server): it reaches a server on 127.0.0.1,
// whatever order the hosts file gives its addresses in.
TEST(TcpClient, LocalhostReachesAnIpv4OnlyServer) {
    Listener server;
    kvx::TcpClient client;
    client.setServer("localhost", server.tcp.port());
    std::string error;
    ASSERT_TRUE(client.start(error)) << error;
    ASSERT_TRUE(client.progress(2000, error)) << error;
    EXPECT_TRUE(client.isOpen());
    EXPECT_TRUE(eventually([&] { return server.tcp.connections() == 1; }));
}

struct PortEvents : kvx::RadioEvents {
    void radioFrame(kvx::RadioPort&, const uint8_t*, size_t) override {}
    void radioOpened(kvx::RadioPort&, bool again) override { opened.push_back(again); }
    void radioLost(kvx::RadioPort&, const std::string& why) override { lost.push_back(why); }
    std::vector<bool> opened;
    std::vector<std::string> lost;
};

// A KISS port whose host could not be looked up at first opens once it can.
TEST(TcpClient, AKissPortLooksItsHostUpAgainWhenItReopens) {
    Listener server;
    FakeResolver resolver({{{}, "Temporary failure in name resolution", 0}, {{"::1", "127.0.0.1"}, "", 1}});
    kvx::KissPortSettings settings;
    settings.host = "localhost";
    settings.tcpPort = server.tcp.port();
    kvx::KissPort port(settings, 1, &resolver);
    PortEvents events;
    port.want(true, 0);
    port.service(0, events);
    ASSERT_EQ(events.lost.size(), 1u);
    EXPECT_EQ(events.lost[0], "cannot look up localhost: Temporary failure in name resolution");
    port.service(kvx::KissPort::kFirstBackoffMs - 1, events);
    EXPECT_EQ(resolver.hosts.size(), 1u) << "not before the pause";
    EXPECT_TRUE(eventually([&] { return port.isOpen(); },
                           [&] { port.service(kvx::KissPort::kFirstBackoffMs, events); }));
    EXPECT_EQ(events.opened, std::vector<bool>{true});
    EXPECT_TRUE(eventually([&] { return server.tcp.connections() == 1; }));
}

}  // namespace
