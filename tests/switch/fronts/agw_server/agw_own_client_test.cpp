// Our own AGW backend, as a terminal drives it, against the AGW server over
// a KISS backend with a stand-in TNC: the start-up requests, a link made
// through the server with data both ways, and the frames of both
// directions in the terminal's monitor, its own ones rebuilt from the
// server's T text.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "switch/agw_tnc/agw_factory.h"
#include "tests/switch/fronts/agw_server/agw_server_rig.h"

namespace {

using agwtest::Rig;
using agwtest::bytesOf;
using kvx::test::Bytes;
using kvx::test::frameFrom;

kvx::AgwServerSettings ephemeral() {
    kvx::AgwServerSettings s;
    s.port = 0;  // any free port on loopback
    return s;
}

class OwnAgwClient : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.opened);
        std::string error;
        ASSERT_TRUE(rig.server->open(error)) << error;
        kvx::AgwSettings s;
        s.port = rig.server->port();
        kvx::parseCallsign("W1AGW", s.callsign);
        agw = kvx::makeAgwHostPorts(s, kvx::SwitchEnvironment{ticks, clock});
        // The presence check waits for the version's answer: the switch
        // runs on beside it meanwhile, and alone again after.
        std::atomic<bool> done{false};
        std::thread loop([&] {
            while (!done) rig.step();
        });
        uint8_t signature[5];
        const bool present = agw->readSignature(0x7F, signature);
        done = true;
        loop.join();
        ASSERT_TRUE(present);
        agw->setPortFlags(1, 2, 0x80);
        agw->setPortFlags(1, 2, 0x80);
        ASSERT_TRUE(terminalGot("W1AGW"));
    }
    void take() {
        rig.step();
        agw->upkeep();
        uint8_t buffer[350];
        while (const uint16_t n = agw->receiveData(1, buffer, sizeof buffer)) received.append(reinterpret_cast<char*>(buffer), n);
        while (agw->fetchMonitorFrame(1, buffer) != 0) records.emplace_back(buffer, buffer + 350);
    }
    bool terminalGot(const std::string& text) {
        return kvxtest::eventually([&] { return received.find(text) != std::string::npos; }, [&] { take(); });
    }
    void type(const std::string& line) {
        agw->sessionRequest(1, 1);
        agw->sendData(1, reinterpret_cast<const uint8_t*>(line.data()), static_cast<uint16_t>(line.size()));
    }
    bool tncGot(size_t count) {
        return kvxtest::eventually([&] { return rig.tnc.dataFrames().size() >= count; }, [&] { take(); });
    }
    // A record of the frame, heard or sent.
    bool recorded(const Bytes& frame, bool sent) {
        return kvxtest::eventually(
            [&] {
                for (const Bytes& r : records)
                    if (((r[molt::record::kPort] & molt::kPortSentBit) != 0) == sent &&
                        Bytes(r.begin() + molt::record::kFrame, r.begin() + molt::record::kFrame + static_cast<long>(frame.size())) == frame)
                        return true;
                return false;
            },
            [&] { take(); });
    }

    Rig rig{ephemeral()};
    molt::MemoryClock ticks;
    molt::MemoryMonotonicClock clock;
    std::unique_ptr<kvx::HostPorts> agw;
    std::string received;
    std::vector<Bytes> records;
};

TEST_F(OwnAgwClient, MakesALinkThroughTheServerAndMonitorsBothWays) {
    type("C W2BBB\r");
    ASSERT_TRUE(tncGot(1));
    const Bytes sabm = rig.tnc.dataFrames().back();
    EXPECT_EQ(kvx::test::describe(sabm.data(), sabm.size()), "SABM C P");
    const Bytes ua = frameFrom("UA R F", "W2BBB", "W1AGW");
    rig.tnc.sendFrame(ua);
    ASSERT_TRUE(terminalGot("*** CONNECTED to W2BBB"));

    type("hello\r");
    ASSERT_TRUE(tncGot(2));
    const Bytes data = rig.tnc.dataFrames().back();
    EXPECT_EQ(std::string(data.begin() + static_cast<long>(kvx::test::infoOffset(data.data(), data.size())), data.end()),
              "hello\r");
    const Bytes reply = frameFrom("I s0 r1 C", "W2BBB", "W1AGW", bytesOf("hi from far\r"));
    rig.tnc.sendFrame(reply);
    ASSERT_TRUE(terminalGot("hi from far\r"));

    EXPECT_TRUE(recorded(sabm, true)) << "the station's SABM, rebuilt from the server's T text";
    EXPECT_TRUE(recorded(data, true));
    EXPECT_TRUE(recorded(ua, false)) << "the far station's UA, from the server's raw frames";
    EXPECT_TRUE(recorded(reply, false));
}

}  // namespace
