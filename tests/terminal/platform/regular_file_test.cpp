// Reading a named file: only a regular one, never past its bound, and a
// cause for every refusal; a FIFO or device never blocks or floods the read.
#include "common/platform/regular_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace molt {
namespace {

class RegularFiles : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("molt-regular-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string path(const char* name) const { return (folder_ / name).string(); }
    std::string write(const char* name, const std::string& bytes) const {
        std::ofstream(folder_ / name, std::ios::binary) << bytes;
        return path(name);
    }

    std::filesystem::path folder_;
};

TEST_F(RegularFiles, OnlyARegularFileWithinItsBoundIsRead) {
    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = path("link");
    std::filesystem::create_symlink(write("target", "through a link"), link);
    struct Case {
        const char* name;
        std::string path;
        size_t bound;
        bool ok;
        std::string contents;  // or the cause
    };
    const Case cases[] = {
        {"a regular file", write("small", "interrupt = 0x60\n"), 100, true, "interrupt = 0x60\n"},
        {"exactly the bound", write("exact", std::string(100, 'x')), 100, true, std::string(100, 'x')},
        {"one byte over", write("over", std::string(101, 'x')), 100, false, "Is larger than 100 bytes"},
        {"far over, in pieces", write("big", std::string(300000, 'x')), 200000, false, "Is larger than 200000 bytes"},
        {"empty", write("empty", ""), 100, true, ""},
        {"a link to a file", link, 100, true, "through a link"},
        {"missing", path("nowhere"), 100, false, "No such file or directory"},
        {"a folder", folder_.string(), 100, false, "Is a directory, not a regular file"},
        {"a FIFO with no writer", fifo, 100, false, "Is a named pipe (FIFO), not a regular file"},
        {"an endless device", "/dev/zero", 100, false, "Is a character device, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string contents = "left over";
        FileCause cause;
        mode_t mode = 0;
        EXPECT_EQ(readRegularFile(c.path.c_str(), c.bound, contents, cause, &mode), c.ok);
        if (c.ok) {
            EXPECT_EQ(contents, c.contents);
            EXPECT_TRUE(cause.empty()) << cause.text;
            EXPECT_TRUE(S_ISREG(mode));
        } else {
            EXPECT_EQ(std::string(cause.text), c.contents);
            EXPECT_EQ(contents.size(), 0u) << "a refused file gives no contents";
        }
    }
}

TEST_F(RegularFiles, TheModeIsTheOpenFilesOwn) {
    const std::string file = write("password", "s3cret\n");
    struct Case {
        mode_t mode;
    };
    for (const Case c : {Case{0600}, Case{0640}, Case{0604}, Case{0400}}) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        std::string contents;
        FileCause cause;
        mode_t mode = 0;
        ASSERT_TRUE(readRegularFile(file.c_str(), 100, contents, cause, &mode)) << cause.text;
        EXPECT_EQ(mode & 07777, c.mode);
    }
}

}  // namespace
}  // namespace molt
