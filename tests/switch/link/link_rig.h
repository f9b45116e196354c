// Test helpers for the data link: frames written and read as short texts
// ("SABM C P", "I s2 r5 C", "RR r1 R F"), taken apart here by their bits
// and not by the link's own parser, and a sink that records what a link
// sends, delivers and tells the operator.
#pragma once
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "switch/link/link.h"

namespace kvx::test {

using Bytes = std::vector<uint8_t>;

inline Callsign callsign(const char* text) {
    Callsign c;
    parseCallsign(text, c);
    return c;
}

inline Bytes addressBytes(const char* call, bool top, bool last) {
    Callsign c = callsign(call);
    Bytes a(7);
    ax25::encodeAddress(c, top, last, a.data());
    return a;
}

// A frame from `from` to `to` as described: the kind (I, RR, RNR, REJ,
// SREJ, SABM, SABME, DISC, DM, UA, FRMR, UI, XID, or TEST for one this link
// does not know), sN and rN where the kind has them, C or R for the role, P
// or F for the poll/final bit, and x for the two-byte control field of
// modulo 128. I and UI frames carry PID F0 and `info`.
inline Bytes frameFrom(const std::string& words, const char* from = "W2BBB", const char* to = "W1AAA",
                       const Bytes& info = {}, const std::vector<const char*>& via = {}) {
    std::istringstream in(words);
    std::string kind, w;
    in >> kind;
    int ns = 0, nr = 0;
    bool command = true, pf = false, x = false;
    while (in >> w) {
        if (w == "x") {
            x = true;
            continue;
        }
        if (w[0] == 's') ns = std::stoi(w.substr(1));
        else if (w[0] == 'r') nr = std::stoi(w.substr(1));
        else if (w == "C") command = true;
        else if (w == "R") command = false;
        else if (w == "P" || w == "F") pf = true;
    }
    const uint8_t p = pf ? 0x10 : 0;
    uint8_t control = 0;
    bool pid = false;
    Bytes control2;
    if (x) {
        const uint8_t second = static_cast<uint8_t>(nr << 1 | (pf ? 1 : 0));
        if (kind == "I") control = static_cast<uint8_t>(ns << 1), pid = true;
        else if (kind == "RR") control = 0x01;
        else if (kind == "RNR") control = 0x05;
        else if (kind == "REJ") control = 0x09;
        else if (kind == "SREJ") control = 0x0D;
        control2.push_back(second);
    } else if (kind == "I") control = static_cast<uint8_t>(nr << 5 | p | ns << 1), pid = true;
    else if (kind == "RR") control = static_cast<uint8_t>(nr << 5 | p | 0x01);
    else if (kind == "RNR") control = static_cast<uint8_t>(nr << 5 | p | 0x05);
    else if (kind == "REJ") control = static_cast<uint8_t>(nr << 5 | p | 0x09);
    else if (kind == "SREJ") control = static_cast<uint8_t>(nr << 5 | p | 0x0D);
    else if (kind == "SABM") control = 0x2F | p;
    else if (kind == "SABME") control = 0x6F | p;
    else if (kind == "TEST") control = 0xE3 | p;
    else if (kind == "DISC") control = 0x43 | p;
    else if (kind == "DM") control = 0x0F | p;
    else if (kind == "UA") control = 0x63 | p;
    else if (kind == "FRMR") control = 0x87 | p;
    else if (kind == "UI") control = 0x03 | p, pid = true;
    else if (kind == "XID") control = 0xAF | p;
    Bytes f = addressBytes(to, command, false);
    const Bytes source = addressBytes(from, !command, via.empty());
    f.insert(f.end(), source.begin(), source.end());
    for (size_t i = 0; i < via.size(); ++i) {
        const Bytes d = addressBytes(via[i], true, i + 1 == via.size());  // repeated already
        f.insert(f.end(), d.begin(), d.end());
    }
    f.push_back(control);
    f.insert(f.end(), control2.begin(), control2.end());
    if (pid) f.push_back(0xF0);
    f.insert(f.end(), info.begin(), info.end());
    return f;
}

// The same words for a frame a link sent (`extended`: by a modulo-128 link).
inline std::string describe(const uint8_t* frame, size_t length, bool extended = false) {
    size_t at = 0;
    while (at + 7 <= length && !(frame[at + 6] & 0x01)) at += 7;
    at += 7;
    if (at >= length) return "unreadable";
    const bool command = (frame[6] & 0x80) != 0 && (frame[13] & 0x80) == 0;
    const uint8_t c = frame[at];
    bool pf = (c & 0x10) != 0;
    std::string text;
    const std::string nr = " r" + std::to_string(c >> 5);
    static const char* kS[] = {"RR", "RNR", "REJ", "SREJ"};
    if (extended && (c & 0x03) != 0x03) {
        if (at + 1 >= length) return "unreadable";
        const uint8_t c2 = frame[at + 1];
        pf = (c2 & 1) != 0;
        const std::string nr2 = " r" + std::to_string(c2 >> 1);
        if ((c & 0x01) == 0) text = "I s" + std::to_string(c >> 1) + nr2 + " x";
        else text = std::string(kS[(c >> 2) & 3]) + nr2 + " x";
    } else if ((c & 0x01) == 0) {
        text = "I s" + std::to_string((c >> 1) & 7) + nr;
    } else if ((c & 0x03) == 0x01) {
        text = kS[(c >> 2) & 3] + nr;
    } else {
        switch (c & ~0x10) {
            case 0x2F: text = "SABM"; break;
            case 0x6F: text = "SABME"; break;
            case 0xAF: text = "XID"; break;
            case 0x43: text = "DISC"; break;
            case 0x0F: text = "DM"; break;
            case 0x63: text = "UA"; break;
            case 0x87: text = "FRMR"; break;
            case 0x03: text = "UI"; break;
            default: text = "U?"; break;
        }
    }
    text += command ? " C" : " R";
    if (pf) text += command ? " P" : " F";
    return text;
}

inline size_t infoOffset(const uint8_t* frame, size_t length, bool extended = false) {
    size_t at = 0;
    while (at + 7 <= length && !(frame[at + 6] & 0x01)) at += 7;
    at += 7;  // the control byte
    const uint8_t c = frame[at];
    const size_t control = extended && (c & 0x03) != 0x03 ? 2 : 1;
    return at + control + (((c & 0x01) == 0 || (c & ~0x10) == 0x03) ? 1 : 0);
}

class RecordingSink : public ax25::LinkSink {
public:
    void linkTransmit(ax25::Link& link, const uint8_t* frame, size_t length) override {
        sent.push_back(describe(frame, length, link.extended()));
        extendedAt.push_back(link.extended());
        raw.emplace_back(frame, frame + length);
    }
    void linkReceived(ax25::Link&, const uint8_t* data, size_t length) override {
        received.append(reinterpret_cast<const char*>(data), length);
    }
    void linkEvent(ax25::Link&, LinkEvent event) override { events.push_back(event); }
    void linkFellBack(ax25::Link&) override { ++fellBack; }

    void clear() {
        sent.clear();
        raw.clear();
        extendedAt.clear();
        events.clear();
    }
    std::string sentText() const {
        std::string all;
        for (const std::string& s : sent) all += (all.empty() ? "" : ", ") + s;
        return all;
    }

    std::vector<std::string> sent;
    std::vector<Bytes> raw;
    std::vector<bool> extendedAt;  // sent by a modulo-128 link
    int fellBack = 0;
    std::string received;
    std::vector<LinkEvent> events;
};

}  // namespace kvx::test
