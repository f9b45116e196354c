// Text the switch sent a program stays with the switch until the program
// says it took it: a program that takes text and dies before saying so
// leaves it to the next program on the port, which gets exactly that text,
// once and in order; a full bound of such text holds the backend's data back
// until it is taken. A program of another protocol version is refused in
// words it can read. Programs are socketpairs handed to the switch as its
// listener would; the backend is in memory.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/platform/memory_monotonic_clock.h"
#include "switch/fronts/daemon/switch_daemon.h"
#include "switch/fronts/resident/wire.h"
#include "switch/fronts/resident/wire_stream.h"
#include "tests/switch/fronts/resident/memory_backend.h"

namespace kvx {
namespace {

class SwitchTaken : public ::testing::Test {
protected:
    // One program's end of its connection, reading as a terminal does.
    struct Program {
        wire::WireStream stream;
        std::string text;     // the data it was sent
        uint32_t session = 0;
        bool welcomed = false;
        std::string refusal;
    };

    void SetUp() override {
        DaemonOptions options;
        options.policy.self = ::geteuid();
        options.backendName = "memory";
        auto memory = std::make_unique<test::MemoryBackend>();
        backend = memory.get();
        daemon = std::make_unique<SwitchDaemon>(std::move(memory), clock, options);
    }
    std::unique_ptr<Program> connect(uint8_t port, uint32_t session = 0, uint32_t received = 0, uint32_t told = 0) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
        auto p = std::make_unique<Program>();
        p->stream.open(fds[1]);
        daemon->adopt(fds[0]);
        EXPECT_TRUE(p->stream.send(wire::hello(port, "moltterm", session, received, told)));
        // The terminal's start: its port attached at the backend.
        wire::Message flags;
        flags.kind = wire::Kind::SetPortFlags;
        flags.dx = 2;
        flags.cx = 0x80;
        EXPECT_TRUE(p->stream.send(flags));
        EXPECT_TRUE(p->stream.flush());
        settle(*p);
        return p;
    }
    // The switch's passes, and all the program was sent read.
    void settle(Program& p) {
        auto m = std::make_unique<wire::Message>();
        for (int i = 0; i < 8; ++i) {
            daemon->pass(0);
            const char* why = nullptr;
            while (p.stream.peek(wire::Reader::Program, *m, why) == wire::Decoded::Message ||
                   p.stream.fill() == wire::WireStream::Read::Some) {
                if (p.stream.peek(wire::Reader::Program, *m, why) != wire::Decoded::Message) continue;
                p.stream.take();
                if (m->kind == wire::Kind::Data) p.text.append(reinterpret_cast<const char*>(m->bytes), m->length);
                if (m->kind == wire::Kind::Welcome) {
                    p.welcomed = true;
                    p.session = m->session;
                }
                if (m->kind == wire::Kind::Refused) p.refusal.assign(reinterpret_cast<const char*>(m->bytes), m->length);
            }
        }
    }
    void take(Program& p, uint32_t count) {
        wire::Message m;
        m.kind = wire::Kind::Taken;
        m.count = count;
        ASSERT_TRUE(p.stream.send(m));
        ASSERT_TRUE(p.stream.flush());
        settle(p);
    }
    void arrive(uint8_t port, const std::string& text) { backend->at(port).deliveries.push_back(text); }

    molt::MemoryMonotonicClock clock;
    test::MemoryBackend* backend = nullptr;
    std::unique_ptr<SwitchDaemon> daemon;
};

TEST_F(SwitchTaken, TextAKilledProgramDidNotSayItTookGoesToTheNextOnceAndInOrder) {
    auto first = connect(5);
    ASSERT_TRUE(first->welcomed);
    arrive(5, "one\r");
    arrive(5, "two\r");
    arrive(5, "three\r");
    settle(*first);
    ASSERT_EQ(first->text, "one\rtwo\rthree\r");
    take(*first, 4 + 2);  // "one\r" and "tw" drawn and logged; the rest not yet
    first->stream.close();  // as the kernel closes a killed program's socket
    arrive(5, "four\r");

    auto next = connect(5);
    ASSERT_TRUE(next->welcomed);
    EXPECT_NE(next->session, first->session) << "a new program is a new delivery session";
    EXPECT_EQ(next->text, "o\rthree\rfour\r");
    // Once: taken now, nothing of it comes again to a third.
    take(*next, static_cast<uint32_t>(next->text.size()));
    next->stream.close();
    auto third = connect(5);
    EXPECT_EQ(third->text, "");
}

TEST_F(SwitchTaken, AProgramComingBackIsSentOnlyWhatItDoesNotHold) {
    struct Case {
        const char* what;
        bool sameSession;
        uint32_t received, told;  // what the program says of the session
        const char* sent;         // what it is sent on coming back
    };
    // The first program was sent "abcdef" and said it took "ab".
    const Case cases[] = {
        {"it holds all it was sent", true, 6, 2, ""},
        {"the end of what was sent never reached it", true, 4, 2, "ef"},
        {"its last word of taking was lost", true, 6, 4, ""},
        {"another session", false, 6, 2, "cdef"},
        {"a session beyond what is kept", true, 9, 2, "cdef"},
        {"taken beyond what it received", true, 4, 5, "cdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        auto first = connect(9);
        arrive(9, "abc");
        arrive(9, "def");
        settle(*first);
        ASSERT_EQ(first->text, "abcdef");
        take(*first, 2);
        first->stream.close();
        settle(*first);
        auto back = connect(9, c.sameSession ? first->session : first->session + 1000, c.received, c.told);
        EXPECT_EQ(back->text, c.sent) << "session " << back->session << " after " << first->session;
        // What it holds and what it is sent, taken now, are taken once: a
        // third program is sent nothing.
        const uint32_t holds = back->session == first->session ? c.received - c.told : 0;
        take(*back, holds + static_cast<uint32_t>(back->text.size()));
        back->stream.close();
        auto third = connect(9);
        EXPECT_EQ(third->text, "");
    }
}

TEST_F(SwitchTaken, TextSentAndNotTakenHoldsTheBackendBackAtTheBound) {
    auto p = connect(2);
    const std::string piece(300, 'x');
    for (int i = 0; i < 200; ++i) arrive(2, piece);
    settle(*p);
    const size_t first = p->text.size();
    EXPECT_LE(first, PortTable::kKeptBytes);
    EXPECT_GT(first, PortTable::kKeptBytes - 2 * molt::kSwitchBufferSize);
    const size_t waiting = backend->at(2).deliveries.size();
    EXPECT_GT(waiting, 0u) << "the backend was emptied past the bound";
    settle(*p);
    EXPECT_EQ(backend->at(2).deliveries.size(), waiting) << "read from the backend with the bound full";
    take(*p, static_cast<uint32_t>(first));
    EXPECT_GT(p->text.size(), first) << "taking made no room";
    EXPECT_LT(backend->at(2).deliveries.size(), waiting);
    EXPECT_EQ(p->text, std::string(p->text.size(), 'x'));
}

TEST_F(SwitchTaken, AProgramOfAnotherVersionIsRefusedInWordsItCanRead) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    daemon->adopt(fds[0]);
    // Version 1's hello: host port 3, "moltterm".
    const uint8_t hello[] = {13, 0, 1, 1, 3, 'm', 'o', 'l', 't', 't', 'e', 'r', 'm'};
    ASSERT_EQ(::send(fds[1], hello, sizeof hello, 0), static_cast<ssize_t>(sizeof hello));
    uint8_t answer[wire::kMaxMessage] = {};
    ssize_t n = 0;
    for (int i = 0; i < 8 && n <= 0; ++i) {
        daemon->pass(0);
        n = ::recv(fds[1], answer, sizeof answer, MSG_DONTWAIT);
    }
    ASSERT_GT(n, 4);
    EXPECT_EQ(answer[2], 1) << "not in the program's version";
    EXPECT_EQ(answer[3], static_cast<uint8_t>(wire::Kind::Refused));
    const std::string text(reinterpret_cast<const char*>(answer + 4), static_cast<size_t>(n) - 4);
    EXPECT_NE(text.find("speaks version 1 of the switch's socket protocol, the switch version 2"), std::string::npos)
        << text;
    EXPECT_NE(text.find("same build"), std::string::npos) << text;
    ::close(fds[1]);
}

}  // namespace
}  // namespace kvx
