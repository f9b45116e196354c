// The log file on real files: a log the user may write but not read keeps
// what earlier runs wrote, and a disk that fills part-way through an entry
// leaves the file ending at a line boundary. Each case runs in a child
// process, so that a changed user or file-size limit stays there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "terminal/platform/linux_dos.h"
#include "terminal/screen/log_file.h"

namespace molt {
namespace {

constexpr uid_t kNobody = 65534;
constexpr int kChildCannotDropRoot = 77;
constexpr char kLogName[kLogNameLength] = "MOLTLOG.1";
const uint8_t kStamp[18] = {'2', '1', '/', '1', '2', '/', '2', '6', ' ', ' ',
                            '1', '3', ':', '4', '5', ':', '0', '0'};

class LinuxLogFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/molt-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        name = dir + "/MOLTLOG.1";
    }
    void TearDown() override {
        unlink(name.c_str());
        rmdir(dir.c_str());
    }
    void writeFile(const std::string& text, mode_t mode) {
        std::ofstream(name, std::ios::binary) << text;
        ASSERT_EQ(chmod(name.c_str(), mode), 0);
    }
    std::string contents() const {
        std::ifstream in(name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Runs `body` in a child as a user without root's way past file modes
    // (root's own child drops to nobody); its result is the child's exit.
    template <typename Body>
    int inChild(bool unprivileged, Body body) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (unprivileged && geteuid() == 0) {
                if (chown(dir.c_str(), kNobody, kNobody) != 0 || setgroups(0, nullptr) != 0 ||
                    setgid(kNobody) != 0 || setuid(kNobody) != 0)
                    _exit(kChildCannotDropRoot);
            }
            _exit(body() ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }

    std::string dir, name;
};

TEST_F(LinuxLogFile, AnExistingLogIsAppendedToAndNeverEmptied) {
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;  // when the test runs as root: the child runs as nobody
    };
    const Case cases[] = {
        {"readable and writable", 0600, kNobody},
        {"write-only for the user", 0200, kNobody},
        {"write-only for the group, a shared station's", 0020, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("earlier run\r\n", c.mode);
        if (geteuid() == 0) ASSERT_EQ(chown(name.c_str(), c.owner, kNobody), 0);
        else if (c.owner == 0)
            GTEST_SKIP() << "a log of another owner cannot be made without root";  // the last case
        const int result = inChild(true, [&] {
            LinuxDos dos;
            LogFile log(dos);
            log.setName(kLogName);
            if (chdir(dir.c_str()) != 0 || !log.openLogFile(kStamp)) return false;
            log.closeLogFile();
            return true;
        });
        if (result == kChildCannotDropRoot) GTEST_SKIP() << "cannot run a child as an unprivileged user";
        EXPECT_EQ(result, 0) << "the log did not open";
        chmod(name.c_str(), 0600);
        EXPECT_EQ(contents(), "earlier run\r\n21/12/26  13:45:00\r\n");
    }
}

TEST_F(LinuxLogFile, AFullDiskLeavesTheFileAtALineBoundary) {
    writeFile("earlier run\r\n", 0600);
    const std::string line = "a line the disk has no room for";
    const int result = inChild(false, [&] {
        signal(SIGXFSZ, SIG_IGN);
        // Room for the start stamp and half the line that follows it.
        const rlim_t limit = 13 + 20 + line.size() / 2;
        const rlimit fileSize{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0 || chdir(dir.c_str()) != 0) return false;
        LinuxDos dos;
        LogFile log(dos);
        log.setName(kLogName);
        if (!log.openLogFile(kStamp) || log.takeWriteFailure()) return false;
        uint8_t cells[80];
        std::memset(cells, ' ', sizeof cells);
        std::memcpy(cells, line.data(), line.size());
        log.logOutputLine(cells);
        const bool told = log.takeWriteFailure();
        log.closeLogFile();
        return told;
    });
    EXPECT_EQ(result, 0) << "the failed write was not told";
    EXPECT_EQ(contents(), "earlier run\r\n21/12/26  13:45:00\r\n");
}

}  // namespace
}  // namespace molt
