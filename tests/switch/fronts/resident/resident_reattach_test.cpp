// A terminal whose switch went away for a long time: it says once that it is
// looking, and tries again often enough to be back within a couple of
// seconds of the switch, however long the outage. The terminal's clock is
// moved by hand; the switch is a small fake on a thread of the test that
// only welcomes.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/platform/memory_monotonic_clock.h"
#include "switch/fronts/resident/hello.h"
#include "switch/fronts/resident/resident_client.h"
#include "switch/fronts/resident/wire_stream.h"

namespace kvx {
namespace {

constexpr uint8_t kInterrupt = 0x7F;

// Welcomes every hello at `path` and answers the port's flags, while open.
class FakeSwitch {
public:
    explicit FakeSwitch(std::string path) : path_(std::move(path)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeSwitch() {
        stop_ = true;
        thread_.join();
        close(true);
    }
    void open() {
        std::lock_guard<std::mutex> hold(lock_);
        ::unlink(path_.c_str());
        sockaddr_un address;
        ASSERT_TRUE(fillAddress(path_, address));
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener_, 4), 0);
    }
    // Every connection ended; the socket file stays unless `removed`.
    void close(bool removed) {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto& s : streams_) s.close();
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
        if (removed) ::unlink(path_.c_str());
    }

private:
    void serve() {
        auto m = std::make_unique<wire::Message>();
        while (!stop_) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (listener_ >= 0) {
                    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    for (auto& s : streams_)
                        if (fd >= 0 && !s.isOpen()) {
                            s.open(fd);
                            break;
                        }
                }
                for (auto& s : streams_) {
                    if (!s.isOpen()) continue;
                    s.fill();
                    const char* why = nullptr;
                    while (s.peek(wire::Reader::Switch, *m, why) == wire::Decoded::Message) {
                        s.take();
                        if (m->kind == wire::Kind::Hello) {
                            m->kind = wire::Kind::Welcome;
                            std::memcpy(m->signature, "ZELKA", 5);
                            m->interrupt = kInterrupt;
                            s.send(*m);
                        } else if (m->kind == wire::Kind::SetPortFlags) {
                            m->kind = wire::Kind::PortFlagsDone;
                            m->result = 0;
                            s.send(*m);
                        }
                    }
                    s.flush();
                }
            }
            ::usleep(2000);
        }
    }

    std::string path_;
    std::mutex lock_;
    int listener_ = -1;
    wire::WireStream streams_[4];
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string drain(ResidentClient& client) {
    std::string text;
    uint8_t buffer[molt::kSwitchBufferSize];
    while (const uint16_t n = client.receiveData(1, buffer, sizeof buffer))
        text.append(reinterpret_cast<const char*>(buffer), n);
    return text;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(ResidentReattach, AfterALongOutageTheSwitchIsFoundWithinTwoSecondsAndTheSearchSaidOnce) {
    struct Case {
        const char* what;
        bool socketRemoved;
    };
    for (const Case c : {Case{"the socket left behind", false}, Case{"the socket removed", true}}) {
        char folder[] = "/tmp/kvx-reattach-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        const std::string path = std::string(folder) + "/7F";
        {
            FakeSwitch fake(path);
            fake.open();
            molt::MemoryMonotonicClock clock;
            ResidentSettings settings;
            settings.socket = path;
            ResidentClient client(settings, clock);
            client.claimHostPort(1);
            uint8_t signature[molt::kSignatureLength] = {};
            ASSERT_TRUE(client.readSignature(kInterrupt, signature)) << c.what;

            fake.close(c.socketRemoved);
            std::string text;
            for (int i = 0; i < 200 && count(text, "*** Switch lost") == 0; ++i) {
                client.deliveryPending();
                text += drain(client);
                ::usleep(5000);
            }
            ASSERT_EQ(count(text, "*** Switch lost"), 1u) << c.what << ": " << text;

            // Ten minutes away: never a wait longer than two seconds.
            for (int step = 0; step < 6000; ++step) {
                clock.advance(100);
                client.deliveryPending();
                const int next = client.millisecondsToNextEvent();
                ASSERT_GE(next, 0) << c.what;
                ASSERT_LE(next, 2000) << c.what << " at " << clock.ms << " ms";
            }
            text += drain(client);
            EXPECT_EQ(count(text, "*** Looking for the switch at " + path + ", every 2 s"), 1u)
                << c.what << ": " << text;
            EXPECT_FALSE(client.connected()) << c.what;

            fake.open();
            const uint64_t back = clock.ms;
            while (!client.connected() && clock.ms - back <= 2000) {
                clock.advance(100);
                client.deliveryPending();
            }
            EXPECT_TRUE(client.connected()) << c.what << ": not found again within 2 s of the switch";
            text += drain(client);
            EXPECT_EQ(count(text, "*** Switch found again at " + path), 1u) << c.what << ": " << text;

            // A second outage is told again.
            fake.close(c.socketRemoved);
            for (int i = 0; i < 200 && client.connected(); ++i) {
                client.deliveryPending();
                ::usleep(5000);
            }
            for (int step = 0; step < 50; ++step) {
                clock.advance(100);
                client.deliveryPending();
            }
            text += drain(client);
            EXPECT_EQ(count(text, "*** Looking for the switch at"), 2u) << c.what << ": " << text;
        }
        std::system((std::string("rm -rf '") + folder + "'").c_str());
    }
}

}  // namespace
}  // namespace kvx
