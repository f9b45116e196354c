#include "terminal/startup/command_line.h"

#include <gtest/gtest.h>

#include <string>

namespace molt {
namespace {

std::string fieldText(const char* argument) {
    const ParameterField f = makeParameterField(argument);
    return std::string(reinterpret_cast<const char*>(f.cells), kParameterFieldLength);
}

TEST(ParameterField, BuildsTheNamePartAsDosParsesIt) {
    struct Case {
        const char* argument;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, "        "},   {"", "        "},         {"5", "5       "},
        {"$1f", "$1F     "},     {"mono", "MONO    "},     {"5.txt", "5       "},
        {"123456789", "12345678"}, {"a/b", "A       "},    {"..\\x", "        "},
        {"12:3", "12      "},    {"x,y", "X       "},      {"ab\"c", "AB      "},
    };
    for (const Case& c : cases) EXPECT_EQ(fieldText(c.argument), c.expected) << (c.argument ? c.argument : "(none)");
}

TEST(LogFileName, TakesThreeCharactersWithoutFillingBlanks) {
    struct Case {
        const char* argument;
        const char* expected;
    };
    const Case cases[] = {
        {"5", "MOLTLOG.5"}, {"$1F", "MOLTLOG.$1F"}, {"$0a", "MOLTLOG.$0A"},
        {"257", "MOLTLOG.257"}, {"12345", "MOLTLOG.123"}, {"64", "MOLTLOG.64"},
    };
    for (const Case& c : cases) {
        char name[kLogFileNameLength];
        makeLogFileName(makeParameterField(c.argument), name);
        EXPECT_STREQ(name, c.expected) << c.argument;
    }
}

}  // namespace
}  // namespace molt
