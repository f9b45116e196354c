// Whom a terminal takes for its switch: the program listening at the socket
// must run as the operator or as [resident] switch_user; any other may be a
// fake that another user put there, and is neither greeted nor "not found".
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/platform/linux_monotonic_clock.h"
#include "switch/fronts/daemon/status_query.h"
#include "switch/fronts/resident/hello.h"
#include "switch/fronts/resident/resident_client.h"
#include "switch/fronts/resident/resident_settings.h"
#include "switch/fronts/resident/switch_peer.h"
#include "switch/settings/settings.h"

namespace kvx {
namespace {

TEST(ResidentTrust, OnlyTheOperatorOrTheNamedSwitchUserIsTrusted) {
    struct Case {
        const char* what;
        uint32_t peer;
        bool hasSwitchUser;
        uint32_t switchUser;
        bool trusted;
    };
    const Case cases[] = {
        {"the operator's own switch", 1000, false, 0, true},
        {"another user's, none named", 1001, false, 0, false},
        {"root's, none named", 0, false, 0, false},
        {"the named service user's", 998, true, 998, true},
        {"another user's, a service user named", 1001, true, 998, false},
        {"the operator's, a service user named", 1000, true, 998, true},
    };
    for (const Case& c : cases) {
        ResidentSettings s;
        s.hasSwitchUser = c.hasSwitchUser;
        s.switchUser = c.switchUser;
        EXPECT_EQ(trustedSwitchUser(c.peer, 1000, s), c.trusted) << c.what;
    }
}

TEST(ResidentTrust, SwitchUserIsReadByNameOrIdAndCheckedAtTheStart) {
    struct Case {
        const char* what;
        const char* line;
        bool ok;
        bool has;
        uint32_t uid;
        const char* error;
    };
    const Case cases[] = {
        {"absent", "", true, false, 0, ""},
        {"by id", "switch_user = 998\n", true, true, 998, ""},
        {"by name", "switch_user = \"root\"\n", true, true, 0, ""},
        {"an unknown name", "switch_user = \"no-such-user-here\"\n", false, false, 0, "no user named"},
        {"a negative id", "switch_user = -1\n", false, false, 0, "out of range"},
        {"a list", "switch_user = [\"root\"]\n", false, false, 0, "must be a user name or id"},
    };
    for (const Case& c : cases) {
        SwitchSettings settings;
        std::string error;
        ASSERT_TRUE(parseSettings(std::string("backend = \"sim\"\n[resident]\n") + c.line, "test.toml", settings, error))
            << c.what << ": " << error;
        ResidentSettings r;
        EXPECT_EQ(readResidentSettings(settings, r, error), c.ok) << c.what << ": " << error;
        if (c.ok) {
            EXPECT_EQ(r.hasSwitchUser, c.has) << c.what;
            EXPECT_EQ(r.switchUser, c.uid) << c.what;
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        }
    }
}

// A stand-in listening as another user (uid 65534): it accepts and closes,
// so a terminal that trusts it gets past the check and fails at the hello.
class OtherUsersSocket : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "listening as another user needs root";
        }
        char folder[] = "/tmp/kvx-trust-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        dir = folder;
        ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
        path = dir + "/7F";
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            sockaddr_un address;
            fillAddress(path, address);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                ::chmod(path.c_str(), 0666) != 0 || ::listen(fd, 4) != 0)
                ::_exit(3);
            const char one = 1;
            if (::write(ready[1], &one, 1) != 1) ::_exit(4);
            for (int i = 0; i < 4; ++i) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 10000) <= 0) break;
                const int c = ::accept(fd, nullptr, nullptr);
                if (c >= 0) ::close(c);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        char got = 0;
        ASSERT_EQ(::read(ready[0], &got, 1), 1) << "the stand-in did not start";
        ::close(ready[0]);
    }
    void TearDown() override {
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
    std::string dir, path;
    pid_t child = -1;
};

TEST_F(OtherUsersSocket, AnotherUsersProgramIsRefusedUnlessNamed) {
    struct Case {
        const char* what;
        bool named;
        bool refused;
    };
    const Case cases[] = {{"not named", false, true}, {"named as switch_user", true, false}};
    for (const Case& c : cases) {
        ResidentSettings s;
        s.socket = path;
        s.hasSwitchUser = c.named;
        s.switchUser = 65534;
        molt::LinuxMonotonicClock clock;
        ResidentClient client(s, clock);
        client.claimHostPort(1);
        uint8_t signature[molt::kSignatureLength] = {};
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(client.readSignature(0x7F, signature)) << c.what;
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(client.refusedStart(), c.refused) << c.what << ": " << said;
        if (c.refused) {
            EXPECT_NE(said.find("(uid 65534)"), std::string::npos) << said;
            EXPECT_NE(said.find("[resident] switch_user"), std::string::npos) << said;
            EXPECT_EQ(said.find("no resident switch answers"), std::string::npos) << said;
        } else {
            EXPECT_NE(said.find("no resident switch answers"), std::string::npos) << c.what << ": " << said;
        }
    }
}

// kvxswitch --status prints what the program there answers on the operator's
// screen: it asks only a switch it would talk to as a terminal.
TEST_F(OtherUsersSocket, StatusAsksNoUntrustedProgram) {
    struct Case {
        const char* what;
        bool named;
        const char* said;
    };
    const Case cases[] = {{"not named", false, "(uid 65534)"}, {"named as switch_user", true, "failed"}};
    for (const Case& c : cases) {
        ResidentSettings s;
        s.hasSwitchUser = c.named;
        s.switchUser = 65534;
        molt::LinuxMonotonicClock clock;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(askStatus(path, s, clock), 1) << c.what;
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(c.said), std::string::npos) << c.what << ": " << said;
        if (!c.named) {
            EXPECT_EQ(said.find("failed"), std::string::npos) << said;
        }
    }
}

}  // namespace
}  // namespace kvx
