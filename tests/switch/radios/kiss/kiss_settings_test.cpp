// The [kiss] table: a TCP and a serial port read in full, and each mistake
// refused with the file, the line and what is wrong.
#include <gtest/gtest.h>

#include <string>

#include "switch/radios/kiss/kiss_factory.h"
#include "switch/radios/kiss/kiss_port.h"
#include "tests/switch/link/link_rig.h"

namespace {

bool read(const std::string& text, kvx::KissSettings& out, std::string& error) {
    kvx::SwitchSettings s;
    if (!kvx::parseSettings(text, "kvxswitch.toml", s, error)) return false;
    return kvx::readKissSettings(s, out, error);
}

TEST(KissSettings, ReadsBothKindsOfPortAndTheLinkParameters) {
    kvx::KissSettings k;
    std::string error;
    ASSERT_TRUE(read("backend = \"kiss\"\ncallsign = \"w1abc-7\"\n"
                     "[kiss]\nwindow = 7\npaclen = 256\nretries = 5\nt1_ms = 2000\nt2_ms = 100\nt3_s = 60\n"
                     "[[kiss.port]]\ntcp = \"127.0.0.1:8011\"\nkiss_port = 2\ntxdelay = 30\nbit_rate = 9600\ntx_queue_ms = 1500\n"
                     "[[kiss.port]]\nserial = \"/dev/ttyUSB0\"\nspeed = 1200\ndescription = \"2 m\"\n",
                     k, error))
        << error;
    char call[10];
    k.callsign.format(call);
    EXPECT_STREQ(call, "W1ABC-7");
    EXPECT_EQ(k.link.window, 7);
    EXPECT_EQ(k.link.paclen, 256u);
    EXPECT_EQ(k.link.retries, 5);
    EXPECT_EQ(k.link.t1Ms, 2000u);
    EXPECT_EQ(k.link.t2Ms, 100u);
    EXPECT_EQ(k.link.t3Ms, 60000u);
    ASSERT_EQ(k.ports.size(), 2u);
    EXPECT_EQ(k.ports[0].kind, kvx::KissPortSettings::Kind::Tcp);
    EXPECT_EQ(k.ports[0].host, "127.0.0.1");
    EXPECT_EQ(k.ports[0].tcpPort, 8011);
    EXPECT_EQ(k.ports[0].kissPort, 2);
    EXPECT_EQ(k.ports[0].txDelay, 30);
    EXPECT_EQ(k.ports[0].persist, kvx::kKissParameterUnset);
    EXPECT_EQ(k.ports[0].bitRate, 9600u);
    EXPECT_EQ(k.ports[0].txQueueMs, 1500u);
    EXPECT_EQ(k.ports[1].txQueueMs, kvx::kDefaultTxQueueMs);
    EXPECT_EQ(kvx::KissPort(k.ports[0], 1).bitRate(), 9600u);
    EXPECT_EQ(k.ports[1].kind, kvx::KissPortSettings::Kind::Serial);
    EXPECT_EQ(k.ports[1].device, "/dev/ttyUSB0");
    EXPECT_EQ(k.ports[1].speed, 1200u);
    EXPECT_EQ(k.ports[1].description, "2 m");
    EXPECT_EQ(k.ports[1].bitRate, 1200u);  // the serial line's speed is not the air's
}

// A port given over to one busy v2.2 link may hold a whole window: 63
// frames of 512 bytes are some 220 s of air at 1200 bit/s.
TEST(KissSettings, ABoundMayHoldAWholeSlowWindow) {
    for (const uint32_t ms : {224000u, 600000u}) {
        kvx::KissSettings k;
        std::string error;
        ASSERT_TRUE(read("backend = \"kiss\"\n[[kiss.port]]\ntcp = \"h:1\"\nbit_rate = 1200\ntx_queue_ms = " +
                             std::to_string(ms) + "\n",
                         k, error))
            << error;
        EXPECT_EQ(k.ports[0].txQueueMs, ms);
    }
}

// The link keys of [kiss] hold for every port; a port's own keys are over
// them for that port, and its lists add to those of [kiss].
TEST(KissSettings, APortsOwnLinkKeysAreOverThoseOfKiss) {
    kvx::KissSettings k;
    std::string error;
    ASSERT_TRUE(read("backend = \"kiss\"\n"
                     "[kiss]\nversion = \"2.2\"\nextended_window = 63\nt2_ms = 200\nv20 = [\"w2old\"]\n"
                     "peers_file = \"peers\"\n"
                     "[[kiss.port]]\ntcp = \"127.0.0.1:8011\"\n"
                     "[[kiss.port]]\ntcp = \"127.0.0.1:8012\"\nversion = \"2.0\"\nwindow = 7\nxid = false\n"
                     "noxid = [\"W3NOX-2\"]\nv20 = [\"W4OLD\", \"w2old\"]\n",
                     k, error))
        << error;
    EXPECT_TRUE(k.link.version22);
    EXPECT_EQ(k.link.extendedWindow, 63);
    EXPECT_EQ(k.peersFile, "peers");
    ASSERT_EQ(k.v20.size(), 1u);
    EXPECT_TRUE(k.v20[0] == kvx::test::callsign("W2OLD"));
    EXPECT_FALSE(k.ports[0].ownLinks);
    ASSERT_TRUE(k.ports[1].ownLinks);
    const kvx::PortLinkSettings& two = k.ports[1].links;
    EXPECT_FALSE(two.link.version22);
    EXPECT_FALSE(two.link.xid);
    EXPECT_EQ(two.link.window, 7);
    EXPECT_EQ(two.link.extendedWindow, 63);  // from [kiss]
    EXPECT_EQ(two.link.t2Ms, 200u);
    EXPECT_EQ(two.v20.size(), 2u);  // W2OLD once, and W4OLD
    ASSERT_EQ(two.noxid.size(), 1u);
    EXPECT_TRUE(two.noxid[0] == kvx::test::callsign("W3NOX-2"));
}

TEST(KissSettings, RefusesMistakesWithTheirLine) {
    const std::string head = "backend = \"kiss\"\n[kiss]\n";
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    } cases[] = {
        {"no port", head, "kvxswitch.toml:2: the kiss backend needs at least one [[kiss.port]]"},
        {"neither tcp nor serial", head + "[[kiss.port]]\nkiss_port = 1\n", "kvxswitch.toml:3: a [[kiss.port]] needs"},
        {"both", head + "[[kiss.port]]\ntcp = \"h:1\"\nserial = \"/dev/x\"\n",
         "kvxswitch.toml:4: \"tcp\" and \"serial\" cannot both be given"},
        {"empty", head + "[[kiss.port]]\ntcp = \"\"\n", "kvxswitch.toml:4: \"tcp\" must not be empty"},
        {"no port number", head + "[[kiss.port]]\ntcp = \"localhost\"\n",
         "kvxswitch.toml:4: \"tcp\" must be host:port"},
        {"port number too high", head + "[[kiss.port]]\ntcp = \"h:70000\"\n", "kvxswitch.toml:4: \"tcp\" must be"},
        {"a speed no UART has", head + "[[kiss.port]]\nserial = \"/dev/x\"\nspeed = 9601\n",
         "kvxswitch.toml:5: \"speed\" must be 1200"},
        {"a speed for TCP", head + "[[kiss.port]]\ntcp = \"h:1\"\nspeed = 9600\n",
         "kvxswitch.toml:5: \"speed\" is for a serial port only"},
        {"a nibble too big", head + "[[kiss.port]]\ntcp = \"h:1\"\nkiss_port = 16\n",
         "kvxswitch.toml:5: \"kiss_port\" must be from 0 to 15"},
        {"txdelay out of range", head + "[[kiss.port]]\ntcp = \"h:1\"\ntxdelay = 256\n",
         "kvxswitch.toml:5: \"txdelay\" must be from 0 to 255"},
        {"no air at all", head + "[[kiss.port]]\ntcp = \"h:1\"\nbit_rate = 0\n",
         "kvxswitch.toml:5: \"bit_rate\" must be from 50 to 1000000"},
        {"air faster than any TNC", head + "[[kiss.port]]\nserial = \"/dev/x\"\nbit_rate = 1000001\n",
         "kvxswitch.toml:5: \"bit_rate\" must be from 50 to 1000000"},
        {"a bound shorter than any frame", head + "[[kiss.port]]\ntcp = \"h:1\"\ntx_queue_ms = 99\n",
         "kvxswitch.toml:5: \"tx_queue_ms\" must be from 100 to 600000"},
        {"a bound past ten minutes", head + "[[kiss.port]]\ntcp = \"h:1\"\ntx_queue_ms = 600001\n",
         "kvxswitch.toml:5: \"tx_queue_ms\" must be from 100 to 600000"},
        {"unknown port key", head + "[[kiss.port]]\ntcp = \"h:1\"\nbaud = 1\n", "kvxswitch.toml:5: unknown key \"baud\""},
        {"window beyond modulo 8", head + "window = 8\n[[kiss.port]]\ntcp = \"h:1\"\n",
         "kvxswitch.toml:3: \"window\" must be from 1 to 7"},
        {"T2 not under T1", head + "t1_ms = 500\nt2_ms = 500\n[[kiss.port]]\ntcp = \"h:1\"\n",
         "kvxswitch.toml:4: \"t2_ms\" must be shorter than t1_ms"},
        {"port not a table array", head + "port = \"h:1\"\n", "kvxswitch.toml:3: \"port\" must be [[kiss.port]]"},
        {"a version that is neither", head + "version = \"2.1\"\n[[kiss.port]]\ntcp = \"h:1\"\n",
         "kvxswitch.toml:3: \"version\" must be \"2.0\" or \"2.2\""},
        {"paclen past 512", head + "paclen = 513\n[[kiss.port]]\ntcp = \"h:1\"\n",
         "kvxswitch.toml:3: \"paclen\" must be from 1 to 512"},
        {"a port's paclen of 0", head + "[[kiss.port]]\ntcp = \"h:1\"\npaclen = 0\n",
         "kvxswitch.toml:5: \"paclen\" must be from 1 to 512"},
        {"a v2.2 window past modulo 128", head + "extended_window = 128\n[[kiss.port]]\ntcp = \"h:1\"\n",
         "kvxswitch.toml:3: \"extended_window\" must be from 1 to 127"},
        {"a port's window past modulo 8", head + "[[kiss.port]]\ntcp = \"h:1\"\nwindow = 8\n",
         "kvxswitch.toml:5: \"window\" must be from 1 to 7"},
        {"a port's T1 not over the T2 of [kiss]", head + "t2_ms = 800\n[[kiss.port]]\ntcp = \"h:1\"\nt1_ms = 700\n",
         "kvxswitch.toml:6: \"t1_ms\" must be longer than t2_ms"},
        {"v20 not a list", head + "v20 = \"W2BBB\"\n[[kiss.port]]\ntcp = \"h:1\"\n",
         "kvxswitch.toml:3: v20 must be a list of callsigns"},
        {"noxid with no callsign", head + "[[kiss.port]]\ntcp = \"h:1\"\nnoxid = [\"W2BBB\", \"not a call\"]\n",
         "kvxswitch.toml:5: noxid must hold callsigns"},
        {"xid not true or false", head + "xid = 1\n[[kiss.port]]\ntcp = \"h:1\"\n", "kvxswitch.toml:3: \"xid\""},
        {"one serial device twice", head + "[[kiss.port]]\nserial = \"/dev/x\"\n[[kiss.port]]\nserial = \"/dev/x\"\n",
         "kvxswitch.toml:5: serial device \"/dev/x\" is named by two"},
    };
    for (const Case& c : cases) {
        kvx::KissSettings k;
        std::string error;
        EXPECT_FALSE(read(c.text, k, error)) << c.name;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.name << ": " << error;
    }
}

}  // namespace
