// Files, messages and the clock through the Linux operating-system services,
// in a scratch directory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "terminal/platform/linux_dos.h"

namespace molt {
namespace {

class LinuxDosFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/molt-dos-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        for (const char* name : {"/a", "/b"}) unlink((dir + name).c_str());
        rmdir(dir.c_str());
    }
    std::string path(const char* name) const { return dir + "/" + name; }
    int write(int h, const char* text) {
        return dos.writeFile(h, reinterpret_cast<const uint8_t*>(text), static_cast<int>(std::string(text).size()));
    }
    std::string contents(const char* name) {
        const int h = dos.openFile(path(name).c_str(), OpenMode::ReadOnly);
        std::string s;
        uint8_t buffer[7];
        int n;
        while ((n = dos.readFile(h, buffer, sizeof buffer)) > 0) s.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
        dos.closeFile(h);
        return s;
    }

    LinuxDos dos;
    std::string dir;
};

TEST_F(LinuxDosFiles, CreateMakesANewFileAndNeverEmptiesAnOldOne) {
    int h = dos.createFile(path("a").c_str());
    ASSERT_GE(h, 0);
    EXPECT_EQ(write(h, "first version\r\n"), 15);
    EXPECT_EQ(dos.closeFile(h), 0);
    EXPECT_EQ(dos.createFile(path("a").c_str()), -1);
    EXPECT_EQ(contents("a"), "first version\r\n");
}

TEST_F(LinuxDosFiles, TruncateTailTakesBackTheLastWrite) {
    int h = dos.createFile(path("a").c_str());
    write(h, "kept\r\n");
    dos.closeFile(h);
    h = dos.openFile(path("a").c_str(), OpenMode::Append);
    ASSERT_GE(h, 0);
    EXPECT_EQ(write(h, "torn li"), 7);
    EXPECT_TRUE(dos.truncateTail(h, 7));
    EXPECT_EQ(contents("a"), "kept\r\n");
    EXPECT_EQ(write(h, "next\r\n"), 6);  // appended where the file now ends
    EXPECT_FALSE(dos.truncateTail(h, 100));
    dos.closeFile(h);
    EXPECT_EQ(contents("a"), "kept\r\nnext\r\n");
}

TEST_F(LinuxDosFiles, AppendWritesAtTheEndWhateverTheFilePosition) {
    int h = dos.createFile(path("a").c_str());
    write(h, "one\r\n");
    dos.closeFile(h);

    const int first = dos.openFile(path("a").c_str(), OpenMode::Append);
    const int second = dos.openFile(path("a").c_str(), OpenMode::Append);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(write(first, "two\r\n"), 5);
    EXPECT_EQ(write(second, "three\r\n"), 7);  // does not overwrite "two"
    EXPECT_EQ(dos.seekToEnd(first), 17);
    dos.closeFile(first);
    dos.closeFile(second);
    EXPECT_EQ(contents("a"), "one\r\ntwo\r\nthree\r\n");
}

TEST_F(LinuxDosFiles, ReadWriteOverwritesFromTheStart) {
    int h = dos.createFile(path("b").c_str());
    write(h, "abcdef");
    dos.closeFile(h);
    h = dos.openFile(path("b").c_str(), OpenMode::ReadWrite);
    uint8_t two[2];
    EXPECT_EQ(dos.readFile(h, two, 2), 2);
    EXPECT_EQ(two[0], 'a');
    EXPECT_EQ(write(h, "XY"), 2);
    dos.closeFile(h);
    EXPECT_EQ(contents("b"), "abXYef");
}

TEST_F(LinuxDosFiles, FailuresReturnMinusOne) {
    EXPECT_EQ(dos.openFile(path("missing").c_str(), OpenMode::ReadOnly), -1);
    EXPECT_EQ(dos.openFile(path("missing").c_str(), OpenMode::Append), -1);
    EXPECT_EQ(dos.createFile((dir + "/no/such/dir").c_str()), -1);
    int h = dos.createFile(path("a").c_str());
    dos.closeFile(h);
    h = dos.openFile(path("a").c_str(), OpenMode::ReadOnly);
    EXPECT_EQ(write(h, "x"), -1);
    EXPECT_EQ(dos.closeFile(h), 0);
    EXPECT_EQ(dos.closeFile(h), -1);
    EXPECT_EQ(dos.seekToEnd(h), -1);
    EXPECT_FALSE(dos.truncateTail(h, 1));
}

TEST_F(LinuxDosFiles, ReadingOpensOnlyARegularFileAndNeverWaits) {
    // The FIFO has no writer: a blocking open would wait here for ever.
    ASSERT_EQ(::mkfifo(path("b").c_str(), 0600), 0);
    int h = dos.createFile(path("a").c_str());
    dos.closeFile(h);
    struct Case {
        const char* name;
        std::string path;
        const char* failure;  // null: it opens
    };
    const Case cases[] = {
        {"a regular file", path("a"), nullptr},
        {"missing", path("missing"), "No such file or directory"},
        {"a folder", dir, "Is a directory, not a regular file"},
        {"a FIFO", path("b"), "Is a named pipe (FIFO), not a regular file"},
        {"a device", "/dev/zero", "Is a character device, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h = dos.openFile(c.path.c_str(), OpenMode::ReadOnly);
        if (c.failure == nullptr) {
            EXPECT_GE(h, 0) << dos.fileFailure();
            dos.closeFile(h);
        } else {
            EXPECT_EQ(h, -1);
            EXPECT_STREQ(dos.fileFailure(), c.failure);
        }
    }
}

TEST_F(LinuxDosFiles, WritingOpensOnlyARegularFileOfItsOwnName) {
    // Neither the FIFO (with a reader or without) nor a link may hold the
    // start or carry the writes elsewhere; the target must stay untouched.
    ASSERT_EQ(::mkfifo(path("b").c_str(), 0600), 0);
    int h = dos.createFile(path("a").c_str());
    ASSERT_EQ(write(h, "mine"), 4);
    dos.closeFile(h);
    const std::string link = path("link"), dangling = path("dangling"), target = path("target");
    ASSERT_EQ(::symlink(path("a").c_str(), link.c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), dangling.c_str()), 0);
    struct Case {
        const char* name;
        std::string path;
        bool create;          // createFile, else openFile for appending
        const char* failure;  // null: it opens
        bool withReader = false;
    };
    const Case cases[] = {
        {"a regular file", path("a"), false, nullptr},
        {"missing", path("missing"), false, "No such file or directory"},
        {"a folder", dir, false, "Is a directory, not a regular file"},
        {"a FIFO without a reader", path("b"), false, "Is a named pipe (FIFO), not a regular file"},
        {"a FIFO with a reader", path("b"), false, "Is a named pipe (FIFO), not a regular file", true},
        {"a device", "/dev/null", false, "Is a character device, not a regular file"},
        {"a link to a regular file", link, false, "Is a symbolic link, which is never followed"},
        {"a link to nothing, opened", dangling, false, "Is a symbolic link, which is never followed"},
        {"a link to nothing, created", dangling, true, "Is a symbolic link, which is never followed"},
        {"an existing file, created", path("a"), true, "File exists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int reader = c.withReader ? ::open(path("b").c_str(), O_RDONLY | O_NONBLOCK) : -1;
        h = c.create ? dos.createFile(c.path.c_str()) : dos.openFile(c.path.c_str(), OpenMode::Append);
        if (c.failure == nullptr) {
            EXPECT_GE(h, 0) << dos.fileFailure();
            EXPECT_EQ(write(h, "+"), 1);
            EXPECT_EQ(::fcntl(h, F_GETFL) & O_NONBLOCK, 0);
            dos.closeFile(h);
        } else {
            EXPECT_EQ(h, -1);
            EXPECT_STREQ(dos.fileFailure(), c.failure);
        }
        if (reader >= 0) ::close(reader);
    }
    EXPECT_EQ(contents("a"), "mine+");
    EXPECT_NE(::access(target.c_str(), F_OK), 0) << "the link's target was created";
    EXPECT_EQ(dos.openFile(path("a").c_str(), OpenMode::ReadWrite) >= 0, true);
    for (const std::string& name : {link, dangling}) ::unlink(name.c_str());
}

TEST(LinuxDos, PrintMessageWritesTheExactBytesToStandardOutput) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(pipeFds[1], STDOUT_FILENO);
    LinuxDos dos;
    const std::string message("Switch not found\r\n$\0x", 22);
    dos.printMessage(message);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(pipeFds[1]);
    char buffer[64];
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    close(pipeFds[0]);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), message);
}

TEST(LinuxDos, DateAndTimeAreTheLocalClock) {
    LinuxDos dos;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const time_t before = time(nullptr);
        const DosDate date = dos.getDate();
        const DosTime clock = dos.getTime();
        if (time(nullptr) != before) continue;  // a second boundary passed; try again
        struct tm local {};
        localtime_r(&before, &local);
        EXPECT_EQ(date.year, local.tm_year + 1900);
        EXPECT_EQ(date.month, local.tm_mon + 1);
        EXPECT_EQ(date.day, local.tm_mday);
        EXPECT_EQ(clock.hours, local.tm_hour);
        EXPECT_EQ(clock.minutes, local.tm_min);
        EXPECT_EQ(clock.seconds, local.tm_sec);
        EXPECT_LT(clock.hundredths, 100);
        return;
    }
    FAIL() << "the clock never stood still for a moment";
}

}  // namespace
}  // namespace molt
