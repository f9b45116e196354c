// AGW logins against guessing: the check runs beside the loop, not in it,
// so a slow hash holds up no other client; an unknown user is checked
// against a hash of the same kind and cost; each failure makes the next
// login from that address wait longer; and a flood of guesses is not a
// flood of log lines.
#include <crypt.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/switch/fronts/agw_server/agw_server_rig.h"

namespace {

using agwtest::Client;
using agwtest::Rig;
using kvx::test::Bytes;

// Made with: openssl passwd -6 -salt saltsalt 'radio secret'
constexpr const char* kHash =
    "$6$saltsalt$i68YJl0eCtvhGmnfI6UcHn1z8pnNdeLb7H0TN/DqF43HMVcYbcsojVYGBJcvTI4P5u0PTSHixcWLfNWTH9h1r0";
constexpr const char* kPassword = "radio secret";

Bytes login(const std::string& user, const std::string& password) {
    Bytes b(510, 0);
    std::memcpy(b.data(), user.data(), user.size());
    std::memcpy(b.data() + 255, password.data(), password.size());
    return b;
}

std::string hashOf(const char* password, const char* setting) {
    crypt_data work{};
    const char* made = ::crypt_r(password, setting, &work);
    return made != nullptr ? made : "";
}

kvx::AgwServerSettings loginSettings() {
    kvx::AgwServerSettings s;
    s.passwordFile = "users";
    s.maxClients = 32;
    s.maxClientsPerAddress = 32;
    return s;
}

std::unique_ptr<Client> connectFrom(Rig& rig, const std::string& address) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) return nullptr;
    if (!rig.server->adopt(fds[0], address.c_str(), address.c_str())) {
        ::close(fds[1]);
        return nullptr;
    }
    return std::make_unique<Client>(fds[1]);
}

// Logs in and asks the version: the answer comes only once the login has.
void tryLogin(Client& c, const std::string& user, const std::string& password) {
    c.send(agwtest::agwFrame('P', 0, "", "", login(user, password)));
    c.send('R');
}

TEST(AgwLoginChecks, AnUnknownUserIsCheckedAgainstAHashOfTheSameKindAndCost) {
    struct Case {
        const char* what;
        std::string hash;
    };
    const Case cases[] = {
        {"SHA-512, default rounds", kHash},
        {"SHA-512, more rounds", hashOf(kPassword, "$6$rounds=20000$pepperpe$")},
        {"yescrypt", hashOf(kPassword, "$y$j9T$F5Jx5fExrKuPp53xLKQ..1$")},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.hash.empty()) << c.what << ": crypt(3) made no hash";
        kvx::AgwPasswords p;
        std::string error;
        ASSERT_TRUE(p.parse("w1abc:" + c.hash + "\n", "users", error)) << c.what << ": " << error;
        const std::string setting = c.hash.substr(0, c.hash.rfind('$') + 1);
        const std::string dummy(p.dummyHash());
        EXPECT_EQ(dummy.substr(0, dummy.rfind('$') + 1), setting) << c.what;
        EXPECT_NE(dummy, c.hash) << c.what << ": the dummy is no user's hash";
        EXPECT_FALSE(p.check("w9zzz", kPassword)) << c.what;
        EXPECT_TRUE(p.check("w1abc", kPassword)) << c.what;
        EXPECT_FALSE(p.check("w1abc", std::string(300, 'x'))) << c.what;
    }
}

TEST(AgwLoginChecks, ASlowCheckHoldsUpNoOtherClient) {
    // Costly on purpose: a second or so on this machine, where the switch's
    // loop must answer the other client at once.
    const std::string slow = hashOf(kPassword, "$6$rounds=2000000$slowslow$");
    ASSERT_FALSE(slow.empty());
    Rig rig(loginSettings());
    ASSERT_TRUE(rig.opened);
    std::string error;
    ASSERT_TRUE(rig.passwords.parse("w1abc:" + slow + "\n", "users", error)) << error;
    auto guessing = connectFrom(rig, "192.0.2.1");
    auto other = connectFrom(rig, "192.0.2.2");
    tryLogin(*guessing, "w1abc", kPassword);
    rig.step();  // the login is taken first
    other->send('R');
    ASSERT_TRUE(rig.until([&] { return other->count('R') == 1; }, {other.get(), guessing.get()}, 5000));
    EXPECT_EQ(guessing->count('R'), 0) << "the slow check was done in the loop, before the other's request";
    EXPECT_TRUE(rig.until([&] { return guessing->count('R') == 1; }, {guessing.get()}, 30000))
        << "the slow login is answered in the end";
}

TEST(AgwLoginChecks, EachFailureMakesTheNextLoginFromThatAddressWaitLonger) {
    Rig rig(loginSettings());
    ASSERT_TRUE(rig.opened);
    std::string error;
    ASSERT_TRUE(rig.passwords.parse(std::string("w1abc:") + kHash + "\n", "users", error)) << error;
    struct Step {
        const char* what;
        const char* password;
        uint64_t waitMs;  // the wait after the failures before it
    };
    const Step steps[] = {
        {"the first guess", "guess 1", 0},
        {"after one failure", "guess 2", kvx::AgwServer::kFirstPenaltyMs},
        {"after two", "guess 3", 2 * kvx::AgwServer::kFirstPenaltyMs},
        {"after three, the right password", kPassword, 4 * kvx::AgwServer::kFirstPenaltyMs},
        {"after a good login, at once", kPassword, 0},
    };
    for (const Step& s : steps) {
        auto c = connectFrom(rig, "192.0.2.9");
        tryLogin(*c, "w1abc", s.password);
        auto answered = [&] { return c->closed() || c->count('R') == 1; };
        if (s.waitMs > 0) {
            // Not answered before its wait (the check itself takes a few
            // milliseconds), while another address is answered meanwhile.
            auto elsewhere = connectFrom(rig, "192.0.2.10");
            tryLogin(*elsewhere, "w1abc", kPassword);
            EXPECT_TRUE(rig.until([&] { return elsewhere->count('R') == 1; }, {elsewhere.get()}))
                << s.what << ": another address waited too";
            rig.monotonic.advance(s.waitMs - 1);
            EXPECT_FALSE(rig.until(answered, {c.get()}, 300)) << s.what << ": answered before its wait";
            rig.monotonic.advance(1);
        }
        EXPECT_TRUE(rig.until(answered, {c.get()})) << s.what;
        EXPECT_EQ(c->closed(), std::strcmp(s.password, kPassword) != 0) << s.what;
    }
}

TEST(AgwLoginChecks, AFloodOfGuessesIsAFewLogLines) {
    Rig rig(loginSettings());
    ASSERT_TRUE(rig.opened);
    std::string error;
    ASSERT_TRUE(rig.passwords.parse(std::string("w1abc:") + kHash + "\n", "users", error)) << error;
    constexpr int kGuesses = 20;
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < kGuesses; ++i) {
        auto c = connectFrom(rig, "192.0.2." + std::to_string(20 + i));  // no address waits
        tryLogin(*c, i % 2 == 0 ? "w1abc" : "w9zzz", "guess " + std::to_string(i));
        rig.until([&] { return c->closed(); }, {c.get()});
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (const char ch : log) lines += ch == '\n';
    EXPECT_LE(lines, 2u) << log;
    EXPECT_NE(log.find("failed to log in"), std::string::npos) << "the first is still said: " << log;
}

}  // namespace
