// The resident switch's 72 places against programs that would hold them:
// a program that never says hello loses its place at the deadline, a
// refused one holds none however often it comes back, one user cannot take
// them all, and a few stay for the switch's own user. Connections are
// socketpairs handed to the switch as its listener would; the switch's
// clock is moved by hand. Other users' connections are made under their
// effective uid, which needs root.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/platform/memory_monotonic_clock.h"
#include "switch/fronts/daemon/switch_daemon.h"
#include "switch/fronts/resident/wire.h"
#include "switch/fronts/resident/wire_stream.h"
#include "tests/switch/fronts/resident/memory_backend.h"

namespace kvx {
namespace {

constexpr uid_t kOther = 65534;   // allowed by the settings
constexpr uid_t kSecond = 65533;  // allowed too
constexpr uid_t kThird = 65532;   // allowed too
constexpr uid_t kStranger = 65531;  // not allowed

// The program's end of one connection.
struct Program {
    wire::WireStream stream;
    bool answered = false;
    wire::Message answer;
};

class SwitchPlaces : public ::testing::Test {
protected:
    void SetUp() override {
        DaemonOptions options;
        options.policy.self = ::geteuid();
        options.policy.users = {kOther, kSecond, kThird};
        options.backendName = "memory";
        daemon = std::make_unique<SwitchDaemon>(std::make_unique<test::MemoryBackend>(), clock, options);
    }
    bool root() const { return ::geteuid() == 0; }

    // A connection made by `uid` (the switch's own user when 0 is ours).
    Program* connect(uid_t uid) {
        const uid_t self = ::geteuid();
        if (uid != self && ::seteuid(uid) != 0) return nullptr;
        int fds[2];
        const int made = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds);
        if (uid != self && ::seteuid(self) != 0) std::abort();
        if (made != 0) return nullptr;
        programs.push_back(std::make_unique<Program>());
        programs.back()->stream.open(fds[1]);
        daemon->adopt(fds[0]);
        return programs.back().get();
    }
    // Says hello (for no host port, as --status does) and lets the switch answer.
    void hello(Program& p) {
        ASSERT_TRUE(p.stream.send(wire::hello(0, "test")));
        ASSERT_TRUE(p.stream.flush());
        settle();
    }
    void settle() {
        for (int i = 0; i < 3; ++i) daemon->pass(0);
        for (auto& p : programs) read(*p);
    }
    void read(Program& p) {
        if (!p.stream.isOpen() || p.answered) return;
        p.stream.fill();
        const char* why = nullptr;
        if (p.stream.peek(wire::Reader::Program, p.answer, why) == wire::Decoded::Message) {
            p.stream.take();
            p.answered = true;
        }
    }
    // Whether the switch has closed its end (what was sent read first).
    static bool closedBySwitch(Program& p) {
        uint8_t b[256];
        for (;;) {
            const ssize_t n = ::recv(p.stream.fd(), b, sizeof b, MSG_DONTWAIT);
            if (n == 0) return true;
            if (n < 0) return false;
        }
    }
    static std::string refusal(const Program& p) {
        if (!p.answered || p.answer.kind != wire::Kind::Refused) return "";
        return std::string(reinterpret_cast<const char*>(p.answer.bytes), p.answer.length);
    }
    static bool welcomed(const Program& p) { return p.answered && p.answer.kind == wire::Kind::Welcome; }

    molt::MemoryMonotonicClock clock;
    std::unique_ptr<SwitchDaemon> daemon;
    std::vector<std::unique_ptr<Program>> programs;
};

TEST_F(SwitchPlaces, SilentProgramsLoseTheirPlacesAtTheHelloDeadline) {
    std::vector<Program*> silent;
    for (int i = 0; i < SwitchDaemon::kMaxClients; ++i) silent.push_back(connect(::geteuid()));
    settle();
    Program* late = connect(::geteuid());
    settle();
    EXPECT_NE(refusal(*late).find("serves 72 programs already"), std::string::npos) << refusal(*late);

    clock.advance(SwitchDaemon::kHelloDeadlineMs - 1);
    settle();
    EXPECT_FALSE(closedBySwitch(*silent[0])) << "closed before its deadline";
    clock.advance(1);
    settle();
    for (Program* p : silent) EXPECT_TRUE(closedBySwitch(*p)) << "a silent program kept its place";
    Program* next = connect(::geteuid());
    hello(*next);
    EXPECT_TRUE(welcomed(*next)) << "a program after the silent ones finds a place";
}

TEST_F(SwitchPlaces, AProgramThatSaysHelloInTimeKeepsItsPlace) {
    Program* p = connect(::geteuid());
    clock.advance(SwitchDaemon::kHelloDeadlineMs - 1);
    hello(*p);
    ASSERT_TRUE(welcomed(*p));
    clock.advance(60 * 1000);
    settle();
    EXPECT_FALSE(closedBySwitch(*p));
}

TEST_F(SwitchPlaces, ARefusedUserHoldsNoPlaceHoweverOftenItComesBack) {
    if (!root()) GTEST_SKIP() << "connecting as another user needs root";
    std::vector<Program*> refused;
    for (int i = 0; i < 2 * SwitchDaemon::kMaxClients; ++i) {
        refused.push_back(connect(kStranger));
        ASSERT_NE(refused.back(), nullptr);
        settle();  // each in its refusal's linger when the next comes
    }
    EXPECT_NE(refusal(*refused.back()).find("may not use this switch"), std::string::npos) << refusal(*refused.back());
    for (int i = 0; i < SwitchDaemon::kMaxClients; ++i) {
        Program* mine = connect(::geteuid());
        hello(*mine);
        ASSERT_TRUE(welcomed(*mine)) << "place " << i << " was held by a refused program: " << refusal(*mine);
    }
}

TEST_F(SwitchPlaces, OneUserCannotTakeEveryPlace) {
    if (!root()) GTEST_SKIP() << "connecting as another user needs root";
    struct Step {
        const char* what;
        uid_t uid;
        int count;
        bool greet;
        const char* refusedWith;  // null: every one welcomed (or, silent, left waiting)
    };
    const Step steps[] = {
        {"four silent of one user", kOther, SwitchDaemon::kMaxSilentPerUser, false, nullptr},
        {"a fifth silent one", kOther, 1, false, "not said hello yet"},
        {"the silent ones go", kOther, 0, false, nullptr},
        {"that user up to its share", kOther, SwitchDaemon::kMaxPerUser, true, nullptr},
        {"one more of that user", kOther, 1, true, "as many as one user may"},
        {"a second user up to its share", kSecond, SwitchDaemon::kMaxPerUser, true, nullptr},
        {"a third user, the rest kept", kThird, 1, true, "places for other users are all taken"},
        {"the switch's own user, in the kept places", ::geteuid(), SwitchDaemon::kKeptForSelf, true, nullptr},
        {"the switch's own user, past them", ::geteuid(), 1, true, "serves 72 programs already"},
    };
    for (const Step& s : steps) {
        if (s.count == 0) {
            clock.advance(SwitchDaemon::kHelloDeadlineMs);
            settle();
            continue;
        }
        for (int i = 0; i < s.count; ++i) {
            Program* p = connect(s.uid);
            ASSERT_NE(p, nullptr) << s.what;
            if (s.greet) {
                hello(*p);
            } else {
                settle();
            }
            if (s.refusedWith != nullptr) {
                EXPECT_NE(refusal(*p).find(s.refusedWith), std::string::npos) << s.what << ": " << refusal(*p);
            } else if (s.greet) {
                EXPECT_TRUE(welcomed(*p)) << s.what << " " << i << ": " << refusal(*p);
            } else {
                EXPECT_FALSE(p->answered) << s.what << " " << i << ": " << refusal(*p);
            }
        }
    }
}

}  // namespace
}  // namespace kvx
