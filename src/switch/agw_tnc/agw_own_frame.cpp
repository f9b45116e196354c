// Parsing the engine's monitor text of an own transmission back into the
// AX.25 frame it describes.
#include "switch/agw_tnc/agw_own_frame.h"

#include <cstring>
#include <string_view>

#include "common/ax25/ax25_vocabulary.h"
#include "switch/link/callsign.h"
#include "switch/link/frame_builder.h"

namespace kvx {

namespace {

constexpr size_t kAddressSize = ax25::kAddressSize;
constexpr int kMaxDigipeaters = ax25::kMaxDigipeaters;

using molt::ax25::FrameClass;
using molt::ax25::Supervisory;
using molt::ax25::Unnumbered;

struct ControlName {
    std::string_view name;
    uint8_t base;
    FrameClass frameClass;
    bool carriesInformation;
};

constexpr uint8_t s(Supervisory kind) { return static_cast<uint8_t>(kind); }
constexpr uint8_t u(Unnumbered kind) { return static_cast<uint8_t>(kind); }

// The names the engine's text gives each kind of frame.
constexpr ControlName kControlNames[] = {
    {"I", 0x00, FrameClass::Information, true},
    {"RR", s(Supervisory::RR), FrameClass::Supervisory, false},
    {"RNR", s(Supervisory::RNR), FrameClass::Supervisory, false},
    {"REJ", s(Supervisory::REJ), FrameClass::Supervisory, false},
    {"SREJ", s(Supervisory::SREJ), FrameClass::Supervisory, false},
    {"UI", u(Unnumbered::UI), FrameClass::Unnumbered, true},
    {"SABM", u(Unnumbered::SABM), FrameClass::Unnumbered, false},
    {"SABME", u(Unnumbered::SABME), FrameClass::Unnumbered, false},
    {"DISC", u(Unnumbered::DISC), FrameClass::Unnumbered, false},
    {"DM", u(Unnumbered::DM), FrameClass::Unnumbered, false},
    {"UA", u(Unnumbered::UA), FrameClass::Unnumbered, false},
    {"FRMR", u(Unnumbered::FRMR), FrameClass::Unnumbered, false},
    {"XID", u(Unnumbered::XID), FrameClass::Unnumbered, false},
    {"TEST", u(Unnumbered::TEST), FrameClass::Unnumbered, false},
};

// A decimal number of the whole view, at most `max`.
bool parseNumber(std::string_view text, unsigned max, unsigned& value) {
    if (text.empty() || text.size() > 5) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= max;
}

bool parseHexByte(std::string_view text, uint8_t& value) {
    if (text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X") text.remove_prefix(2);
    if (text.empty() || text.size() > 2) return false;
    unsigned v = 0;
    for (char c : text) {
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else return false;
        v = v * 16 + d;
    }
    value = static_cast<uint8_t>(v);
    return true;
}

// "CALL" or "CALL-SSID", with a trailing '*' when repeated, into the
// seven-byte address field.
bool encodeCall(std::string_view text, bool topBit, uint8_t* out) {
    if (!text.empty() && text.back() == '*') {
        topBit = true;
        text.remove_suffix(1);
    }
    Callsign call;
    if (!parseCallsign(text, call)) return false;
    ax25::encodeAddress(call, topBit, false, out);
    return true;
}

// Takes the next blank-separated word off the front of `text`.
std::string_view nextWord(std::string_view& text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    size_t end = text.find(' ');
    std::string_view word = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    return word;
}

// "NAME=value": true, with the value, when `word` is such a field.
bool takeField(std::string_view word, std::string_view name, std::string_view& value) {
    if (word.substr(0, name.size()) != name) return false;
    value = word.substr(name.size());
    return true;
}

struct Description {
    const ControlName* control = nullptr;
    unsigned sendSequence = 0, receiveSequence = 0, infoLength = 0, pollFinal = 0;
    uint8_t pid = 0;
    bool command = false, response = false;
};

// The words between '<' and '>': the frame name, then fields.
bool parseDescription(std::string_view words, Description& d) {
    std::string_view name = nextWord(words);
    for (const ControlName& c : kControlNames)
        if (c.name == name) d.control = &c;
    if (!d.control) return false;
    bool havePollFinal = false, havePid = false;
    for (std::string_view word = nextWord(words); !word.empty(); word = nextWord(words)) {
        std::string_view value;
        bool ok = true;
        if (word.size() > 1 && word[0] == 'S' && d.control->frameClass == FrameClass::Information) {
            ok = parseNumber(word.substr(1), 127, d.sendSequence);
        } else if (word.size() > 1 && word[0] == 'R' && d.control->frameClass != FrameClass::Unnumbered) {
            ok = parseNumber(word.substr(1), 127, d.receiveSequence);
        } else if (takeField(word, "pid=", value)) {
            ok = havePid = parseHexByte(value, d.pid);
        } else if (takeField(word, "Len=", value)) {
            ok = parseNumber(value, 65535, d.infoLength);
        } else if (takeField(word, "PF=", value) || takeField(word, "P=", value) || takeField(word, "F=", value)) {
            d.command = word[0] == 'P';
            d.response = word[0] == 'F' || word[1] == 'F';
            ok = havePollFinal = parseNumber(value, 1, d.pollFinal);
        }
        if (!ok) return false;
    }
    return havePollFinal && (havePid || !d.control->carriesInformation);
}

uint8_t controlByte(const Description& d) {
    uint8_t c = d.control->base;
    if (d.pollFinal) c |= ax25::kPollFinal;
    if (d.control->frameClass == FrameClass::Information)
        c = static_cast<uint8_t>(c | (d.sendSequence & 7) << 1 | (d.receiveSequence & 7) << 5);
    else if (d.control->frameClass == FrameClass::Supervisory)
        c = static_cast<uint8_t>(c | (d.receiveSequence & 7) << 5);
    return c;
}

}  // namespace

size_t rebuildOwnFrame(const uint8_t* text, size_t length, uint8_t* frame, size_t capacity) {
    const std::string_view all(reinterpret_cast<const char*>(text), length);
    const size_t open = all.find('<');
    const size_t close = all.find('>', open);
    const size_t lineEnd = all.find('\r', close);
    if (open == std::string_view::npos || close == std::string_view::npos || lineEnd == std::string_view::npos)
        return 0;

    // The route: "N:Fm SOURCE To DEST [Via DIGI,DIGI...]"
    std::string_view route = all.substr(0, open);
    std::string_view word = nextWord(route);
    if (word.find(":Fm") == std::string_view::npos) return 0;
    std::string_view source = nextWord(route);
    if (nextWord(route) != "To") return 0;
    std::string_view destination = nextWord(route);
    std::string_view digipeaters[kMaxDigipeaters];
    int digipeaterCount = 0;
    word = nextWord(route);
    if (word == "Via") {
        std::string_view list = nextWord(route);
        while (!list.empty()) {
            if (digipeaterCount == kMaxDigipeaters) return 0;
            size_t comma = list.find(',');
            digipeaters[digipeaterCount++] = list.substr(0, comma);
            list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        }
        word = nextWord(route);
    }
    if (!word.empty()) return 0;

    Description d;
    if (!parseDescription(all.substr(open + 1, close - open - 1), d)) return 0;
    const bool withInformation = d.control->carriesInformation;
    const size_t infoStart = lineEnd + 1;
    if (withInformation && d.infoLength > length - infoStart) return 0;

    const size_t addressBytes = kAddressSize * (2 + static_cast<size_t>(digipeaterCount));
    const size_t total = addressBytes + 1 + (withInformation ? 1 + d.infoLength : 0);
    if (total > capacity) return 0;
    if (!encodeCall(destination, d.command, frame) || !encodeCall(source, d.response, frame + kAddressSize))
        return 0;
    for (int i = 0; i < digipeaterCount; ++i)
        if (!encodeCall(digipeaters[i], false, frame + kAddressSize * (2 + static_cast<size_t>(i)))) return 0;
    frame[addressBytes - 1] |= ax25::kSsidExtension;
    frame[addressBytes] = controlByte(d);
    if (withInformation) {
        frame[addressBytes + 1] = d.pid;
        std::memcpy(frame + addressBytes + 2, text + infoStart, d.infoLength);
    }
    return total;
}

}  // namespace kvx
