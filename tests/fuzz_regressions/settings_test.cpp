// Settings files the fuzzer found mishandled. The operator reads the
// loader's message on the terminal, so the file's bytes must not reach it as
// control characters; and inputs that trip faults inside the TOML library
// must still end in a plain refusal.
#include <gtest/gtest.h>

#include <string>

#include "fuzz/printable.h"
#include "switch/settings/settings.h"

namespace {

using namespace std::string_literals;

struct Case {
    const char* name;
    std::string text;
};

TEST(SettingsFuzzFindings, RefusedWithAPrintableMessageNamingTheLine) {
    const Case cases[] = {
        {"escape sequence in a callsign", "callsign = \"\\u001b[2J\"\n"},
        {"backspaces after a key", "ck =n\b\b\b\bG 8ra[sim]\n"},
        {"tab and NUL after a key", "backend =i\t\0ss\"ackend = t = 99"s},
        {"table header of an inline table", "[{"},
        {"character the library mis-tests for whitespace", "interrupt = 999e\xCF\x9Cinte9t2ABC-7\""},
    };
    for (const Case& c : cases) {
        kvx::SwitchSettings settings;
        std::string error;
        EXPECT_FALSE(kvx::parseSettings(c.text, "kvxswitch.toml", settings, error)) << c.name;
        EXPECT_EQ(error.rfind("kvxswitch.toml:1: ", 0), 0u) << c.name << ": " << error;
        EXPECT_TRUE(printableText(error)) << c.name << ": " << error;
    }
}

}  // namespace
