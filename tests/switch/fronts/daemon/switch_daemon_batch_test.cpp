// [resident] record_batch_ms: while only monitor records wait for a program,
// the switch writes to it (and so wakes it) at most once in that many
// milliseconds, all the waiting records in one write; its text goes at once
// and takes the records with it; nothing is lost. The switch's clock is
// moved by hand; the program is a socketpair handed to it.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/platform/memory_monotonic_clock.h"
#include "switch/fronts/daemon/switch_daemon.h"
#include "switch/fronts/resident/resident_settings.h"
#include "switch/fronts/resident/wire.h"
#include "switch/settings/settings.h"
#include "tests/switch/fronts/resident/memory_backend.h"

namespace kvx {
namespace {

constexpr uint64_t kBatchMs = 3;

class SwitchBatch : public ::testing::Test {
protected:
    void SetUp() override {
        clock.ms = 1000;
        DaemonOptions options;
        options.policy.self = ::geteuid();
        options.backendName = "memory";
        options.recordBatchMs = kBatchMs;
        auto memory = std::make_unique<test::MemoryBackend>();
        backend = memory.get();
        daemon = std::make_unique<SwitchDaemon>(std::move(memory), clock, options);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
        program = fds[1];
        daemon->adopt(fds[0]);
        wire::WireStream out;
        out.open(::dup(program));
        ASSERT_TRUE(out.send(wire::hello(1, "moltterm")));
        wire::Message flags;
        flags.kind = wire::Kind::SetPortFlags;
        flags.dx = 2;
        flags.cx = 0x80;
        ASSERT_TRUE(out.send(flags));
        ASSERT_TRUE(out.flush());
        passes();
        reads();  // the welcome and the flags' answer
        clock.advance(10 * kBatchMs);
    }
    void TearDown() override { ::close(program); }
    void passes() {
        for (int i = 0; i < 4; ++i) daemon->pass(0);
    }
    // One read of the socket, as a program woken once reads it: the kinds
    // of the messages in it, M for a record, D for text.
    std::string reads() {
        uint8_t bytes[8192];
        const ssize_t n = ::recv(program, bytes, sizeof bytes, MSG_DONTWAIT);
        std::string kinds;
        size_t at = 0;
        auto m = std::make_unique<wire::Message>();
        while (n > 0 && at < static_cast<size_t>(n)) {
            size_t used = 0;
            const char* why = nullptr;
            if (wire::decode(wire::Reader::Program, bytes + at, static_cast<size_t>(n) - at, *m, used, why) !=
                wire::Decoded::Message)
                break;
            at += used;
            kinds += m->kind == wire::Kind::Monitor ? 'M' : m->kind == wire::Kind::Data ? 'D' : '?';
        }
        return kinds;
    }

    molt::MemoryMonotonicClock clock;
    test::MemoryBackend* backend = nullptr;
    std::unique_ptr<SwitchDaemon> daemon;
    int program = -1;
};

TEST_F(SwitchBatch, RecordsWaitForTheBatchAndGoInOneWrite) {
    backend->at(1).records = {1};
    passes();
    EXPECT_EQ(reads(), "M") << "the first record after a quiet spell waited";
    backend->at(1).records = {2, 3};
    passes();
    clock.advance(kBatchMs - 1);
    passes();
    EXPECT_EQ(reads(), "") << "written before the batch was due";
    clock.advance(1);
    passes();
    EXPECT_EQ(reads(), "MM") << "the batch not in one write";
}

TEST_F(SwitchBatch, TextGoesAtOnceAndTakesTheWaitingRecords) {
    backend->at(1).records = {1};
    passes();
    ASSERT_EQ(reads(), "M");
    backend->at(1).records = {2};
    passes();
    ASSERT_EQ(reads(), "");
    backend->at(1).deliveries = {"hello\r"};
    passes();
    EXPECT_EQ(reads(), "MD") << "text held with the records, or the records lost";
}

TEST(ResidentSettingsBatch, RecordBatchIsReadWithinItsRange) {
    struct Case {
        const char* line;
        bool ok;
        uint32_t ms;
    };
    const Case cases[] = {{"", true, 0}, {"record_batch_ms = 3\n", true, 3}, {"record_batch_ms = 100\n", true, 100},
                          {"record_batch_ms = 101\n", false, 0}, {"record_batch_ms = -1\n", false, 0},
                          {"record_batch_ms = \"3\"\n", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SwitchSettings settings;
        std::string error;
        ASSERT_TRUE(parseSettings(std::string("backend = \"sim\"\n[resident]\n") + c.line, "test.toml", settings, error))
            << error;
        ResidentSettings r;
        EXPECT_EQ(readResidentSettings(settings, r, error), c.ok) << error;
        if (c.ok) EXPECT_EQ(r.recordBatchMs, c.ms);
        else EXPECT_NE(error.find("record_batch_ms"), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace kvx
