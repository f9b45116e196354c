// AXUDP ports among the [[kiss.port]] entries: one read in full beside a
// KISS TNC, and each mistake refused with the file, the line and what is
// wrong.
#include <gtest/gtest.h>

#include <string>

#include "switch/radios/kiss/kiss_factory.h"

namespace {

bool read(const std::string& text, kvx::KissSettings& out, std::string& error) {
    kvx::SwitchSettings s;
    if (!kvx::parseSettings(text, "kvxswitch.toml", s, error)) return false;
    return kvx::readKissSettings(s, out, error);
}

std::string text(const kvx::Callsign& call) {
    char out[kvx::kCallsignTextSize];
    call.format(out);
    return out;
}

TEST(AxudpSettings, AnAxudpPortBesideATnc) {
    kvx::KissSettings k;
    std::string error;
    ASSERT_TRUE(read("backend = \"kiss\"\n[kiss]\n"
                     "[[kiss.port]]\ntcp = \"127.0.0.1:8001\"\n"
                     "[[kiss.port]]\nudp = \"[::1]:10095\"\n"
                     "peers = { w2bbb = \"w2bbb.example.net\", \"w3ccc-2\" = \"[2001:db8::3]:10099\" }\n"
                     "default_peer = \"192.0.2.9:10096\"\nlearn = true\ndescription = \"to W2BBB\"\n",
                     k, error))
        << error;
    ASSERT_EQ(k.ports.size(), 2u);
    EXPECT_EQ(k.ports[0].kind, kvx::KissPortSettings::Kind::Tcp);
    ASSERT_EQ(k.ports[1].kind, kvx::KissPortSettings::Kind::Udp);
    const kvx::AxudpPortSettings& u = k.ports[1].udp;
    EXPECT_EQ(u.listenHost, "::1");
    EXPECT_EQ(u.listenPort, 10095);
    ASSERT_EQ(u.peers.size(), 2u);
    EXPECT_EQ(text(u.peers[0].call), "W2BBB");
    EXPECT_EQ(u.peers[0].host, "w2bbb.example.net");
    EXPECT_EQ(u.peers[0].port, 10093);
    EXPECT_EQ(text(u.peers[1].call), "W3CCC-2");
    EXPECT_EQ(u.peers[1].host, "2001:db8::3");
    EXPECT_EQ(u.peers[1].port, 10099);
    ASSERT_TRUE(u.hasDefaultPeer);
    EXPECT_EQ(u.defaultPeer.host, "192.0.2.9");
    EXPECT_EQ(u.defaultPeer.port, 10096);
    EXPECT_TRUE(u.learn);
    EXPECT_EQ(u.description, "to W2BBB");

    ASSERT_TRUE(read("backend = \"kiss\"\n[[kiss.port]]\nudp = \"127.0.0.1\"\n[kiss.port.peers]\nW2BBB = \"h:1\"\n",
                     k, error))
        << error;
    EXPECT_EQ(k.ports[0].udp.listenPort, 10093);
    EXPECT_FALSE(k.ports[0].udp.learn);
    EXPECT_FALSE(k.ports[0].udp.hasDefaultPeer);
}

TEST(AxudpSettings, RefusesMistakesWithTheirLine) {
    const std::string head = "backend = \"kiss\"\n[kiss]\n[[kiss.port]]\n";
    const std::string peer = "peers = { W2BBB = \"h:1\" }\n";
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    } cases[] = {
        {"a name to receive on", head + "udp = \"localhost:10093\"\n" + peer,
         "kvxswitch.toml:4: \"udp\" must be the numeric address to receive on"},
        {"a bare IPv6 address", head + "udp = \"::1\"\n" + peer, "kvxswitch.toml:4: \"udp\" must be the numeric"},
        {"nowhere to send", head + "udp = \"127.0.0.1\"\n", "kvxswitch.toml:3: an AXUDP [[kiss.port]] sends nowhere"},
        {"a KISS key", head + "udp = \"127.0.0.1\"\n" + peer + "txdelay = 3\n",
         "kvxswitch.toml:6: unknown key \"txdelay\""},
        {"not a callsign", head + "udp = \"127.0.0.1\"\npeers = { W2BBBBBB = \"h:1\" }\n",
         "kvxswitch.toml:5: peers: \"W2BBBBBB\" is not a callsign"},
        {"one callsign twice", head + "udp = \"127.0.0.1\"\npeers = { W2BBB = \"h:1\", w2bbb = \"h:2\" }\n",
         "kvxswitch.toml:5: peers: \"w2bbb\" is named twice"},
        {"a peer that is no address", head + "udp = \"127.0.0.1\"\npeers = { W2BBB = \"h:0\" }\n",
         "kvxswitch.toml:5: peers: W2BBB must be \"host:port\""},
        {"a peer that is a number", head + "udp = \"127.0.0.1\"\npeers = { W2BBB = 7 }\n",
         "kvxswitch.toml:5: peers: W2BBB must be"},
        {"peers not a table", head + "udp = \"127.0.0.1\"\npeers = \"h:1\"\n",
         "kvxswitch.toml:5: \"peers\" must be a table"},
        {"a bad default peer", head + "udp = \"127.0.0.1\"\ndefault_peer = \"2001:db8::1\"\n",
         "kvxswitch.toml:5: default_peer must be"},
        {"learn not a boolean", head + "udp = \"127.0.0.1\"\nlearn = 1\n",
         "kvxswitch.toml:5: \"learn\" must be true or false"},
    };
    for (const Case& c : cases) {
        kvx::KissSettings k;
        std::string error;
        EXPECT_FALSE(read(c.text, k, error)) << c.name;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.name << ": " << error;
    }
}

}  // namespace
