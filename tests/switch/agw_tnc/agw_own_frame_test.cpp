// Rebuilding the station's own frames from the engine's monitor text. The
// expected bytes of the first rows are the frames the engine put on the air
// for those texts, as another station received them.
#include "switch/agw_tnc/agw_own_frame.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

std::string hex(const std::string& text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 3) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

std::string rebuild(const std::string& text, size_t capacity = 400) {
    uint8_t frame[400] = {};
    const size_t n = kvx::rebuildOwnFrame(reinterpret_cast<const uint8_t*>(text.data()), text.size(), frame,
                                          std::min(capacity, sizeof frame));
    return std::string(reinterpret_cast<char*>(frame), n);
}

constexpr const char* kW1AAA = "ae 62 82 82 82 40 ";
constexpr const char* kW2BBB = "ae 64 84 84 84 40 ";

TEST(AgwOwnFrame, TextBecomesTheFrameSent) {
    struct Case {
        const char* name;
        std::string text;
        std::string frame;
    };
    const Case cases[] = {
        {"UI through the engine sets both C bits",
         " 1:Fm W1AAA To CQ <UI pid=F0 Len=12 PF=0 >[08:28:22]\rhello there\r\r\0"s,
         hex("86 a2 40 40 40 40 e0 " + std::string(kW1AAA) + "e1 03 f0 ") + "hello there\r"},
        {"UI via a digipeater, not yet repeated",
         " 1:Fm W1AAA To ID Via W3DIG <UI pid=F0 Len=8 PF=0 >[08:28:24]\rvia digi\r\0"s,
         hex("92 88 40 40 40 40 e0 " + std::string(kW1AAA) + "e0 ae 66 88 92 8e 40 61 03 f0 ") + "via digi"},
        {"I with N(S), N(R) and P is a command",
         " 1:Fm W1AAA To W2BBB <I S3 R5 pid=0xF0 Len=9 P=1 >[08:28:29]\rline one\r\r\0"s,
         hex(std::string(kW2BBB) + "e0 " + kW1AAA + "61 b6 f0 ") + "line one\r"},
        {"RR with F is a response", " 1:Fm W2BBB To W1AAA <RR R1 F=1 >[08:28:29]\r",
         hex(std::string(kW1AAA) + "60 " + kW2BBB + "e1 31 ")},
        {"SABM with an SSID and two digipeaters, one repeated",
         " 1:Fm W1AAA-7 To W2BBB Via W3DIG*,W4X-15 <SABM P=1 >[08:28:27]\r",
         hex(std::string(kW2BBB) + "e0 ae 62 82 82 82 40 6e ae 66 88 92 8e 40 e0 ae 68 b0 40 40 40 7f 3f ")},
        {"DISC", " 1:Fm W1AAA To W2BBB <DISC P=1 >[08:28:58]\r", hex(std::string(kW2BBB) + "e0 " + kW1AAA + "61 53 ")},
        {"UA", " 1:Fm W1AAA To W2BBB <UA F=1 >[08:28:33]\r", hex(std::string(kW2BBB) + "60 " + kW1AAA + "e1 73 ")},
        {"I numbers of a modulo-128 link are shown modulo 8",
         " 1:Fm W1AAA To W2BBB <I S9 R10 pid=0xF0 Len=1 P=0 >[08:28:29]\rx\r",
         hex(std::string(kW2BBB) + "e0 " + kW1AAA + "61 42 f0 ") + "x"},
        {"not monitor text", "*** CONNECTED With Station W2BBB\r", ""},
        {"unknown frame name", " 1:Fm W1AAA To W2BBB <U other??? >[08:28:33]\r", ""},
        {"bad callsign", " 1:Fm W1AAA-16 To W2BBB <UA F=1 >[08:28:33]\r", ""},
        {"information shorter than Len", " 1:Fm W1AAA To CQ <UI pid=F0 Len=50 PF=0 >[08:28:22]\rshort\r", ""},
        {"no poll/final field", " 1:Fm W1AAA To W2BBB <UA >[08:28:33]\r", ""},
        {"UI without a PID", " 1:Fm W1AAA To CQ <UI Len=1 PF=0 >[08:28:22]\rx\r", ""},
        {"nine digipeaters", " 1:Fm A To B Via C,D,E,F,G,H,I,J,K <UA F=1 >[08:28:33]\r", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rebuild(c.text), c.frame);
    }
}

TEST(AgwOwnFrame, FrameLongerThanTheBufferIsRefused) {
    const std::string text = " 1:Fm W1AAA To CQ <UI pid=F0 Len=10 PF=0 >[08:28:22]\r0123456789\r";
    EXPECT_EQ(rebuild(text, 26).size(), 26u);
    EXPECT_EQ(rebuild(text, 25), "");
}

}  // namespace
