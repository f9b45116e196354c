// Captures the fuzzer found mishandled: the reason given for a skipped line
// goes to the operator's terminal, so a capture's own bytes must not reach
// it as control characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/printable.h"
#include "tools/moltmon/hex_reader.h"

namespace {

struct Reasons : moltmon::CaptureHandler {
    void frame(const moltmon::CapturedFrame&, moltmon::Position) override {}
    void skipped(moltmon::Position, const std::string& why) override { reasons.push_back(why); }
    std::vector<std::string> reasons;
};

TEST(CaptureFuzzFindings, ABadHexLineIsReportedInPrintableText) {
    for (const std::string line : {"\x03", "9c 9e \x1b[2J", "41 \x9b" "2J"}) {
        Reasons handler;
        moltmon::HexReader reader(handler);
        reader.read(reinterpret_cast<const uint8_t*>(line.data()), line.size());
        ASSERT_EQ(handler.reasons.size(), 1u) << line;
        EXPECT_TRUE(printableText(handler.reasons[0])) << handler.reasons[0];
    }
}

}  // namespace
