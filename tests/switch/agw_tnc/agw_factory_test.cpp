// The [agw] table of kvxswitch.toml: defaults, the login password from a
// file or the environment (never from the file itself), and errors that name
// the line.
#include "switch/agw_tnc/agw_factory.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace {

// The outcome of one read: agw is meaningful when ok is true, error when it is false.
struct Read {
    bool ok;
    kvx::AgwSettings agw;
    std::string error;
};

// Runs both stages as one: parseSettings turns the text into general settings, then
// readAgwSettings takes the AGW part from them. A failure in either comes back the same way, so a
// test need not know which stage refused the text.
Read readAgw(const std::string& text) {
    Read r;
    kvx::SwitchSettings settings;
    if (!kvx::parseSettings(text, "kvxswitch.toml", settings, r.error)) {
        r.ok = false;
        return r;
    }
    r.ok = kvx::readAgwSettings(settings, r.agw, r.error);
    return r;
}

// There is no [agw] table here, so host, port and user show their defaults, while the call and the
// interrupt come from keys at the top level. The call is written in lower case and comes out in
// upper case.
TEST(AgwFactory, DefaultsAndTheStationCall) {
    const Read r = readAgw("backend = \"agw\"\ncallsign = \"w1aaa-3\"\ninterrupt = 0x60\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.agw.host, "127.0.0.1");
    EXPECT_EQ(r.agw.port, 8000);
    EXPECT_EQ(r.agw.interrupt, 0x60);
    char call[kvx::kCallsignTextSize];
    r.agw.callsign.format(call);
    EXPECT_STREQ(call, "W1AAA-3");
    EXPECT_EQ(r.agw.user, "");
}

TEST(AgwFactory, PasswordComesFromAFileOrTheEnvironment) {
    const std::string file = testing::TempDir() + "agw_password";
    std::FILE* f = std::fopen(file.c_str(), "w");
    // Only the first line is the password, and its CR LF is not part of it; the second line is
    // there to show that it is ignored.
    std::fputs("s3cret\r\nsecond line\n", f);
    std::fclose(f);
    ::chmod(file.c_str(), 0600);  // the owner's alone, as a password file must be
    ::setenv("AGW_TEST_PASSWORD", "from env", 1);

    Read r = readAgw("backend = \"agw\"\n[agw]\nhost = \"localhost\"\nport = 8010\nuser = \"op\"\npassword_file = \"" +
                     file + "\"\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.agw.host, "localhost");
    EXPECT_EQ(r.agw.port, 8010);
    EXPECT_EQ(r.agw.user, "op");
    EXPECT_EQ(r.agw.password, "s3cret");

    r = readAgw("backend = \"agw\"\n[agw]\nuser = \"op\"\npassword_env = \"AGW_TEST_PASSWORD\"\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.agw.password, "from env");
    ::unsetenv("AGW_TEST_PASSWORD");
    std::remove(file.c_str());
}

TEST(AgwFactory, ErrorsNameTheLineAndNeverShowAPassword) {
    struct Case {
        const char* name;
        const char* table;
        const char* error;
    };
    const Case cases[] = {
        {"password in the file", "user = \"op\"\npassword = \"hunter2\"", "kvxswitch.toml:4: \"password\" is never read"},
        {"unknown key", "hots = \"x\"", "kvxswitch.toml:3: unknown key \"hots\""},
        {"port out of range", "port = 70000", "kvxswitch.toml:3: \"port\" must be from 1 to 65535"},
        {"both sources", "user = \"op\"\npassword_file = \"/x\"\npassword_env = \"Y\"",
         "kvxswitch.toml:5: \"password_env\" and \"password_file\" cannot both be given"},
        {"no user", "password_env = \"HOME\"", "kvxswitch.toml:3: \"password_env\" needs a \"user\""},
        {"unreadable file", "user = \"op\"\npassword_file = \"/nonexistent/pw\"",
         "kvxswitch.toml:4: \"password_file\" names a file that cannot be read"},
        {"unset variable", "user = \"op\"\npassword_env = \"AGW_TEST_UNSET_VARIABLE\"",
         "kvxswitch.toml:4: \"password_env\" names an environment variable that is not set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = readAgw(std::string("backend = \"agw\"\n[agw]\n") + c.table + "\n");
        EXPECT_FALSE(r.ok);
        // Finding the text at position 0 makes this a prefix check, so a message may go on after
        // the part given in the table.
        EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << r.error;
        EXPECT_EQ(r.error.find("hunter2"), std::string::npos);
    }
}

}  // namespace
